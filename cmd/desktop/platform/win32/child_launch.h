// What CreateProcessW is given for a child of this process: its command line and its
// environment block. Shared by the engine processes (process_win32.cpp) and the program an update
// starts (program_update_win32.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {

// The program quoted whole (its name follows simpler rules, without backslash escapes), then each
// argument quoted for the C runtime's parser: quotes only when needed, backslashes doubled only
// where they precede a quote.
std::wstring commandLine(const std::string& program, const std::vector<std::string>& args);

// This process's environment with the given entries replaced or added, as a Unicode block sorted
// by name without regard to case, as CreateProcessW expects.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace orvane::platform
