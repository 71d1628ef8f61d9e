#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "child.h"

extern char** environ;

namespace orvane::devengine {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

long currentProcessId() { return static_cast<long>(::getpid()); }

std::optional<std::uint64_t> ownImageSize() {
  // The kernel's link to the running file itself, not to whatever its name now holds.
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

void exitAtOnce(std::uint32_t code) { ::_exit(static_cast<int>(code & 0xFF)); }

long startSelf(const std::string& argument, std::string& error) {
  // The running file itself, whatever name or folder the engine was started by.
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  // readlink cuts a long path without an error, so a result that fills all 4096 bytes counts as
  // failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) {
    error = "cannot find the engine's own file";
    return -1;
  }
  self.resize(static_cast<std::size_t>(length));
  // argv needs writable characters, so the const argument is copied; the copy outlives the spawn
  // call.
  std::string arg = argument;
  char* argv[] = {self.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself. Null file actions leave the standard streams
  // inherited.
  if (const int failure = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ)) {
    error = "cannot start child: " + std::string(std::strerror(failure));
    return -1;
  }
  return static_cast<long>(pid);
}

}  // namespace orvane::devengine
