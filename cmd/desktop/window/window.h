// The native desktop window.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/start_timeline.h"

namespace orvane {

class app;

// Runs the window on the calling thread until it closes. Returns an error when the window cannot
// be created or its message loop fails. With `startHidden` the window is created but not shown:
// the tray icon, the timers and the first "restore" request run as usual, and the window shows
// from the tray icon or from a second launch (showRunningWindow). `startSteps` holds the start-up
// steps before the window; when it is on (PORTWARRENORVANE_LOG_FIRST_PAINT=1) the window adds its
// own and logs them all when the first frame is painted. `afterFirstFrame` is the caller's start-up
// work that would only compete with the first frame for the processor: it runs once on the window
// thread right after that frame, or at once when the window starts hidden (it should only start
// tasks).
Status openAppWindow(app& a, bool startHidden = false,
                     platform::startTimeline startSteps = platform::startTimeline(),
                     std::function<void()> afterFirstFrame = {});

// Closes this process's window, if one is open, without asking (an update hands the desktop to
// its new program): openAppWindow returns as when the user closed it. From any thread.
void closeAppWindow();

// Asks the window of another client of this user whose data directory is `dataDir` to show
// itself, restored and in front. True when such a window took the request; false when there is
// none (or on a platform without the window).
bool showRunningWindow(std::string_view dataDir);

}  // namespace orvane
