// Protection of secrets under the current user: Windows data protection (DPAPI) on Windows,
// libsodium secretbox under a per-user key file elsewhere. The text form around the protected
// bytes lives in state/secrets.h.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// The text prefix that marks this platform's protected form ("dpapi:" or "sodium:").
std::string_view secretPrefix();

// Protects non-empty bytes; the result is opaque.
Result<std::string> protectBytes(std::string_view plain);

// Reverses protectBytes; fails for bytes protected for another user or key, or damaged.
Result<std::string> unprotectBytes(std::string_view blob);

}  // namespace orvane::platform
