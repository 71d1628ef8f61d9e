/*
 * Serves the startup route: a POST first applies the requested flag to the system's start entry,
 * then falls through to the read that any other method goes straight to.
 */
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
    // The pointer is still null when the body was too large, unparsable, not an object or without
    // the key, so one test refuses them all before anything is written.
    if (enabled == nullptr || !enabled->is_boolean()) {
      return writeError(w, 400, api_text::kInvalidRequest);
    }
    if (Status s = platform::setStartEntry(enabled->get<bool>(), exe); !s.ok()) {
      return writeError(w, 500, s.text());
    }
  }
  Result<bool> on = platform::startEntryOn(exe);
  if (!on.ok()) return writeError(w, 500, on.error().text());
  writeJSON(w, 200, json::Value{{"enabled", on.value()}});
}

}  // namespace orvane
