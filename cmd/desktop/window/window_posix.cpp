#include "window/window.h"

namespace orvane {

Status openAppWindow(app&, bool, platform::startTimeline, std::function<void()>) {
  return Error("native window requires Windows");
}

void closeAppWindow() {}

bool showRunningWindow(std::string_view) { return false; }

}  // namespace orvane
