#include <thread>
#include <utility>

#include "api/api.h"
#include "base/tasks.h"
#include "gateway/session.h"
#include "window/desktop.h"
#include "window/messages.h"

namespace orvane {

namespace {

// Runs one request through the control API's dispatcher, in memory, and hands the outcome to the
// window thread.
void runRequest(app& a, controlSurface& controls, resultSlot& results, std::string path,
                std::string method, std::optional<json::Value> payload, bool silent) {
  if (path == "restore") {
    restoreSession(a);
    path = "state";
    method = "GET";
  }
  request r;
  r.method = method;
  r.path = "/api/" + path;
  responseRecorder w;
  Status err;
  try {
    if (payload) r.body = payload->dump();
  } catch (const json::Value::exception& e) {
    err = Error(e.what());
    w.body.clear();
  }
  if (err.ok()) handleAPI(a, w, r);
  if (err.ok() && w.status >= 400) {
    std::string text;
    if (Result<json::Value> v = json::parse(w.body); v.ok() && v.value().is_object()) {
      if (const json::Value* e = json::findKey(v.value(), "error"); e != nullptr && e->is_string()) {
        text = e->get<std::string>();
      }
    }
    err = Error(text);
  }
  results.put(nativeResult{std::move(path), std::move(w.body), std::move(err), silent});
  controls.postResult();
}

}  // namespace

void nativeDesktop::begin(std::string path, std::string method, std::optional<json::Value> payload,
                          bool silent) {
  model_.busy = true;
  updateButtons();
  runTask([&a = app_, &controls = controls_, &results = results_, path = std::move(path),
           method = std::move(method), payload = std::move(payload), silent]() mutable {
    runRequest(a, controls, results, std::move(path), std::move(method), std::move(payload), silent);
  });
}

// Applies a reply. For now: a state document replaces the model's state; the list and texts
// follow in the actions change.
void nativeDesktop::finish(const nativeResult& r) {
  model_.busy = false;
  if (!r.err.ok()) {
    setStatus(r.err.text());
  } else if (Result<nativeState> s = decodeNativeState(r.data); s.ok()) {
    model_.state = std::move(s.value());
  }
  updateButtons();
}

void nativeDesktop::action(int) {}

}  // namespace orvane
