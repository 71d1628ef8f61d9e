// Where things live on this machine. Paths are UTF-8 text on every platform.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// The user's configuration folder: %AppData% on Windows ("%AppData% is not defined" when it is
// empty); $XDG_CONFIG_HOME, else $HOME/.config, elsewhere.
Result<std::string> userConfigDir();

// dir joined with name by the platform's separator (dir unchanged when name is empty).
std::string joinPath(std::string_view dir, std::string_view name);

// Full path of the running executable.
std::string executablePath();

}  // namespace orvane::platform
