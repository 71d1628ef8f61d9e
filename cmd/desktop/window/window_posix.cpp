#include "window/window.h"

namespace orvane {

Status openAppWindow(app&) { return Error("native window requires Windows"); }

}  // namespace orvane
