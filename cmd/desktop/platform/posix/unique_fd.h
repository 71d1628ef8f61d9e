// Owns one POSIX file descriptor and closes it once: the POSIX half's counterpart of
// UniqueHandle (platform/win32/handle.h). Every descriptor the POSIX half opens is held in one,
// so an early return cannot leak it and nothing closes it twice.
//
// Closing is ::close alone (no allocation, no lock), so reset() is async-signal-safe and may be
// called in a forked child before exec; the destructor does not run there (the child leaves by
// exec or _exit), so a child closes what it must close with reset().
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace orvane::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes fd; a negative one means "no descriptor".
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds (a failure of close is ignored) and takes fd.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd < 0 ? -1 : fd;
  }
  // Closes now and says whether close succeeded (errno tells why not), for a written file whose
  // last data a failed close may lose. Holding nothing counts as success.
  bool close() {
    int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

// A file that openAndStat opened, with what fstat said of it.
struct statedFile {
  UniqueFd fd;
  struct stat st;
};

// Opens path with `flags` and reads the status of the file opened, through its descriptor.
// nullopt when nothing is at path; with O_NOFOLLOW, a symbolic link at path is refused as one.
Result<std::optional<statedFile>> openAndStat(const std::string& path, int flags);

}  // namespace orvane::platform
