// Calls a control API route in process, as the loopback server and the local channel do once a
// request is admitted: the request goes to handleAPI and its reply comes back recorded.
#pragma once

#include <string>

#include "api/http.h"
#include "state/app.h"

namespace orvane::test_support {

// `path` is the route's path, with or without the "/api/" in front.
responseRecorder callAPI(app& a, const std::string& method, const std::string& path,
                         const std::string& body = "");
// A request made by the test (a body that went past the limit, headers).
responseRecorder callAPI(app& a, const request& r);

}  // namespace orvane::test_support
