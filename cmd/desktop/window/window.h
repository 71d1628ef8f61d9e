// The native desktop window.
#pragma once

#include "base/error.h"

namespace orvane {

class app;

// Runs the window on the calling thread until it closes. Returns an error when the window cannot
// be created or its message loop fails.
Status openAppWindow(app& a);

}  // namespace orvane
