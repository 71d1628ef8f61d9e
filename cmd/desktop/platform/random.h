// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace orvane::platform {

// Fills buf with n random bytes (BCryptGenRandom on Windows, getrandom elsewhere).
Status randomBytes(void* buf, size_t n);

}  // namespace orvane::platform
