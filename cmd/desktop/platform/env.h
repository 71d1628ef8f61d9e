// Environment variables of this process. Text is UTF-8 on every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> getEnv(std::string_view name);

// Removes the variable from this process's environment, so processes started later do not
// inherit it.
void unsetEnv(std::string_view name);

}  // namespace orvane::platform
