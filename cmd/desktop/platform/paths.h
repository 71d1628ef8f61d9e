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

// Whether the data directory dir may be used: on POSIX it must belong to this user and nobody
// else may write it (the secret key folder's rule), or another user could read or replace what
// the client keeps there; a refusal says what is wrong and how to put it right. A path that is
// not a folder (yet) passes. On Windows, under the user's profile, it always passes.
Status checkDataDirectory(const std::string& dir);

}  // namespace orvane::platform
