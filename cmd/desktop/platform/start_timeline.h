// The start-up timeline: the steps from the process's creation to the window's first frame, each
// one's end in milliseconds after process start (platform/process_clock.h). Start-up records
// the steps before the window and hands the timeline to `openAppWindow`, which adds its own and
// logs them all with the first frame. Only with PORTWARRENORVANE_LOG_FIRST_PAINT=1: otherwise
// nothing is timed and nothing is logged. One thread at a time.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

inline constexpr std::string_view kLogFirstPaintVariable = "PORTWARRENORVANE_LOG_FIRST_PAINT";

class startTimeline {
 public:
  // On when PORTWARRENORVANE_LOG_FIRST_PAINT is "1", read now.
  startTimeline();
  explicit startTimeline(bool on) : on_(on) {}

  // Whether the steps are timed (and the first frame is to be logged).
  bool on() const { return on_; }
  // Records that `step` ended now; nothing when off.
  void stepDone(std::string_view step);
  // Records that `step` ended `ms` after process start, a time taken before; nothing when off.
  void stepDoneAt(std::string_view step, long long ms);
  // The steps so far in their order: "main 12; config loaded 15" (empty when off).
  const std::string& steps() const { return steps_; }

 private:
  bool on_;
  std::string steps_;
};

}  // namespace orvane::platform
