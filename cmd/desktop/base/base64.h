// Standard base64 (RFC 4648 alphabet with "+" and "/", padded with "=").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane {

std::string base64Encode(std::string_view bytes);

// Strict decoding: padding required, no white space. The error names the offset of the first bad
// character: "illegal base64 data at input byte N".
Result<std::string> base64Decode(std::string_view text);

}  // namespace orvane
