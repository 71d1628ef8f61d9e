#include "platform/start_timeline.h"

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/process_clock.h"

namespace orvane::platform {

startTimeline::startTimeline() : on_(getEnv(kLogFirstPaintVariable).value_or("") == "1") {}

void startTimeline::stepDone(std::string_view step) {
  if (on_) stepDoneAt(step, msSinceProcessStart());
}

void startTimeline::stepDoneAt(std::string_view step, long long ms) {
  if (!on_) return;
  steps_ += fmt::format("{}{} {}", steps_.empty() ? "" : "; ", step, ms);
}

}  // namespace orvane::platform
