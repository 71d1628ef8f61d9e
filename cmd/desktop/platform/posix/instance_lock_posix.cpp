#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/posix/posix_error.h"

namespace orvane::platform {
namespace {

class flockInstanceLock final : public InstanceLock {
 public:
  explicit flockInstanceLock(int fd) : fd_(fd) {}
  ~flockInstanceLock() override { ::close(fd_); }  // closing the last descriptor unlocks

 private:
  int fd_;
};

}  // namespace

std::string instanceLockName(const std::string& dir) { return joinPath(dir, "client.lock"); }

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& dir) {
  std::string path = instanceLockName(dir);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return posixError("open", path, errno);
  // flock, not fcntl locks: it belongs to this open file, so a second acquire in this process is
  // refused too, and closing some other descriptor of the file never drops it.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return posixError("lock", path, err);
  }
  return std::unique_ptr<InstanceLock>(std::make_unique<flockInstanceLock>(fd));
}

}  // namespace orvane::platform
