/*
 * Finds the user's configuration folder from the environment, joins path pieces and reads the
 * running program's path from /proc.
 */
#include <unistd.h>

#include <climits>

#include "platform/env.h"
#include "platform/paths.h"

namespace orvane::platform {

Result<std::string> userConfigDir() {
  std::string dir = getEnv("XDG_CONFIG_HOME").value_or("");
  // An empty variable counts as unset, so HOME decides then too.
  if (dir.empty()) {
    dir = getEnv("HOME").value_or("");
    if (dir.empty()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return dir + "/.config";
  }
  if (dir[0] != '/') return Error("path in $XDG_CONFIG_HOME is relative");
  return dir;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (name.empty()) return out;
  // An empty dir gives name alone: a slash here would turn a relative name into an absolute path.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string executablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace orvane::platform
