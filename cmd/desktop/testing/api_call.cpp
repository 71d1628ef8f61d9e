#include "testing/api_call.h"

#include "api/api.h"

namespace orvane::test_support {

responseRecorder callAPI(app& a, const std::string& method, const std::string& path,
                         const std::string& body) {
  request r;
  r.method = method;
  r.path = path;
  r.body = body;
  return callAPI(a, r);
}

responseRecorder callAPI(app& a, const request& r) {
  responseRecorder w;
  handleAPI(a, w, r);
  return w;
}

}  // namespace orvane::test_support
