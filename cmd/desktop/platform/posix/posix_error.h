// errno values as the program's errors.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// "<op> <path>: <strerror>", or "<op>: <strerror>" when path is empty.
Error posixError(std::string_view op, std::string_view path, int err);

}  // namespace orvane::platform
