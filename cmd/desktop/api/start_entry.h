// The start entry routes: "startup" reads and sets whether the client starts when the user signs
// in to the system (platform/start_entry.h), for the running executable.
#pragma once

#include "api/http.h"

namespace orvane {

class app;

// GET "startup": {"enabled": bool}. POST "startup" with {"enabled": bool}: writes or removes the
// entry for the running executable and answers the same shape, read back. A body that is not an
// object with a boolean "enabled" answers 400 {"error":"invalid request"}; a system error 500
// with its text. Takes no lock.
void handleStartup(app& a, responseRecorder& w, const request& r);

}  // namespace orvane
