#include "api/start_entry.h"

#include <string>

#include "api/api.h"
#include "api/messages.h"
#include "base/json.h"
#include "platform/paths.h"
#include "platform/start_entry.h"

namespace orvane {

void handleStartup(app&, responseRecorder& w, const request& r) {
  const std::string exe = platform::executablePath();
  if (r.method == "POST") {
    Result<json::Value> body = json::parse(r.body);
    const json::Value* enabled = nullptr;
    if (!r.bodyTooLarge && body.ok() && body.value().is_object())
      enabled = json::findKey(body.value(), "enabled");
    if (enabled == nullptr || !enabled->is_boolean()) {
      return writeJSON(w, 400, json::errorObject(api_text::kInvalidRequest));
    }
    if (Status s = platform::setStartEntry(enabled->get<bool>(), exe); !s.ok()) {
      return writeJSON(w, 500, json::errorObject(s.text()));
    }
  }
  Result<bool> on = platform::startEntryOn(exe);
  if (!on.ok()) return writeJSON(w, 500, json::errorObject(on.error().text()));
  writeJSON(w, 200, json::Value{{"enabled", on.value()}});
}

}  // namespace orvane
