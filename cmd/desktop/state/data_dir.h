// Where a client keeps everything it writes: the one rule shared by the client and the command
// line, which finds the running client of the same folder.
#pragma once

#include <string>

#include "base/error.h"

namespace orvane {

// PORTWARRENORVANE_DATA_DIR (trimmed) when set, else "PortwarrenOrvane" in the user's
// configuration folder.
Result<std::string> appDataDir();

}  // namespace orvane
