#include "window/window.h"

namespace orvane {

// The window lands in its own change; until then window mode reports that it is missing and the
// client shuts down cleanly.
Status openAppWindow(app&) { return Error("native window is not available in this build"); }

}  // namespace orvane
