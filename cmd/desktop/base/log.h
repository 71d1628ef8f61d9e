// Process log lines on standard error, each prefixed with the local date and time
// ("YYYY/MM/DD HH:MM:SS ").
#pragma once

#include <string_view>

namespace orvane {

// Writes one line, without its trailing line ends and with its control characters escaped
// (logSafe, base/strings.h); lines from several threads never interleave.
void logLine(std::string_view text);

}  // namespace orvane
