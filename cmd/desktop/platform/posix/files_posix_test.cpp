// The POSIX half of testing/planted_links.h: symlink(2) and lstat(2).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testing/planted_links.h"

namespace orvane::test_support {

// Returns an empty string on success, else the reason. The target need not exist, as symlink only
// stores its text.
std::string plantSymbolicLink(const std::string& link, const std::string& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0)
    return std::string("symlink: ") + std::strerror(errno);
  return "";
}

// lstat looks at the link itself, where stat would follow it.
bool isSymbolicLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace orvane::test_support
