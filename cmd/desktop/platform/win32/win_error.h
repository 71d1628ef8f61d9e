// Win32 error codes as the program's errors. The one place that turns GetLastError values into
// text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// The system's message for code (FormatMessageW), without the trailing line break; "error <code>"
// when the system has no text for it.
std::string winErrorText(DWORD code);

// "<op> <path>: <message>", or "<op>: <message>" when path is empty.
Error winError(std::string_view op, std::string_view path, DWORD code);

}  // namespace orvane::platform
