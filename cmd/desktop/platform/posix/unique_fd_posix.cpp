/*
 * Opens a path and reads the status through the open descriptor, so both describe the same file
 * even if the path is replaced in between.
 */
#include <fcntl.h>

#include <cerrno>

#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {

Result<std::optional<statedFile>> openAndStat(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    // A missing parent directory also gives ENOENT, hence nullopt.
    if (errno == ENOENT) return std::optional<statedFile>();
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
      return Error("open " + path + ": is a symbolic link");
    }
    return posixError("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return posixError("stat", path, errno);
  return std::optional<statedFile>(statedFile{std::move(fd), st});
}

}  // namespace orvane::platform
