// The process entry: options, data directory, the application object, then window or headless
// mode until the user ends it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "startup/options.h"
#include "state/data_dir.h"  // appDataDir

namespace orvane {

// The control key given by a launcher in PORTWARRENORVANE_CONTROL_KEY, if any. The variable is
// removed from the environment in every case; a value that is not 48 lowercase hexadecimal
// digits is an error (whose text never contains the value).
Result<std::optional<std::string>> controlKeyFromEnvironment();

// Returns the exit status when start-up ends before the background tasks begin; after that the
// process ends here directly (exitNow), so no static destructor runs under a task.
int runDesktop(int argc, char** argv);

}  // namespace orvane
