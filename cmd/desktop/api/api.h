// The control API: one dispatcher for every action, used by the loopback server (behind the
// guard) and by the window (in-process, without the guard).
#pragma once

#include <string_view>

#include "api/http.h"
#include "base/json.h"

namespace orvane {

class app;

// Dispatches one request by route (path without a leading "/api/") and method. Takes no lock
// itself; each endpoint takes mu for its own short sections.
void handleAPI(app& a, responseRecorder& w, const request& r);

// Writes status and value as JSON followed by a newline, with the API's content type and
// "Cache-Control: no-store".
void writeJSON(responseRecorder& w, int status, const json::Value& value);
// The same for JSON text that is already encoded (no trailing newline yet).
void writeJSONText(responseRecorder& w, int status, std::string text);
// Writes the API's error reply: status with {"error": text}.
void writeError(responseRecorder& w, int status, std::string_view text);

// Decodes a request body (read through the server's 1 MiB limit) by the JSON reading rules.
// False for a body past the limit, text that is not JSON, or a value of the wrong type.
template <class T>
bool decodeRequestBody(const request& r, T& out) {
  return !r.bodyTooLarge && json::decode(r.body, out).ok();
}

// The loopback server's complete handler: the guard around the router. Call after baseURL,
// hostHeader and key are set.
handler routes(app& a);

// Whether routes() answers the request without waiting for anything but the application lock:
// the state document, and everything outside "/api/". The loopback server handles those on its I/O
// thread instead of a task.
bool answersAtOnce(const request& r);

// The guard's checks: a request passes only when its Host, Origin, "Sec-Fetch-Site" (a browser's
// mark of where a request comes from; absent, "same-origin" or "none") and, below "/api/", its
// "X-Desktop-Key" are right (and its body was not past the limit). Otherwise the refusal is
// written to w. Reads nothing but the request line, the headers and bodyTooLarge, so the server
// can check a header before it reads the body.
admission guardCheck(app& a, responseRecorder& w, const request& r);

// Passes a request to next only when guardCheck admits it.
handler guard(app& a, handler next);

// guardCheck as the loopback server's header check (serve's admit).
headerCheck admitByGuard(app& a);

}  // namespace orvane
