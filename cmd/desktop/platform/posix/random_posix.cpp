/*
 * Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked or be
 * interrupted by a signal before delivering any.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/random.h"

namespace orvane::platform {

Status randomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return posixError("getrandom", "", errno);
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

}  // namespace orvane::platform
