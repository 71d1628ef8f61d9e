#include "platform/posix/posix_error.h"

#include <cstring>

namespace orvane::platform {

Error posixError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  char buf[256];
  // GNU strerror_r returns the message (possibly not in buf).
  text += strerror_r(err, buf, sizeof buf);
  return Error(text, faultKind::local);
}

}  // namespace orvane::platform
