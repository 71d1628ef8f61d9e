/*
 * Reads and removes environment variables through the C library, keeping an unset variable apart
 * from an empty one.
 */
#include <cstdlib>
#include <string>

#include "platform/env.h"

namespace orvane::platform {

std::optional<std::string> getEnv(std::string_view name) {
  // A string_view need not end in a zero byte, hence the copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void unsetEnv(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

}  // namespace orvane::platform
