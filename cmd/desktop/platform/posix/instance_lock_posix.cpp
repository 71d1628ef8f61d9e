#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {
namespace {

class flockInstanceLock final : public InstanceLock {
 public:
  explicit flockInstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // closing the last descriptor unlocks
};

}  // namespace

std::string instanceLockName(const std::string& dir) { return joinPath(dir, "client.lock"); }

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& dir) {
  std::string path = instanceLockName(dir);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return posixError("open", path, errno);
  // flock, not fcntl locks: it belongs to this open file, so a second acquire in this process is
  // refused too, and closing some other descriptor of the file never drops it.
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return posixError("lock", path, errno);
  }
  return std::unique_ptr<InstanceLock>(std::make_unique<flockInstanceLock>(std::move(fd)));
}

}  // namespace orvane::platform
