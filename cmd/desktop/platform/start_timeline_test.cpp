#include "platform/start_timeline.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_clock.h"
#include "testing/scoped_env.h"

namespace orvane::platform {
namespace {

TEST(StartTimeline, TimesOnlyWhenTheVariableIsOne) {
  struct row {
    std::optional<std::string> value;
    bool on;
  };
  for (const row& r : {row{"1", true}, row{std::nullopt, false}, row{"0", false},
                       row{"true", false}, row{" 1", false}, row{"", false}}) {
    SCOPED_TRACE(r.value.value_or("(unset)"));
    test_support::ScopedEnv env(std::string(kLogFirstPaintVariable), r.value);
    startTimeline timeline;
    EXPECT_EQ(timeline.on(), r.on);
    timeline.stepDone("main");
    timeline.stepDoneAt("window code", 7);
    EXPECT_EQ(timeline.steps().empty(), !r.on) << timeline.steps();
  }
}

TEST(StartTimeline, JoinsTheStepsInOrder) {
  startTimeline timeline(true);
  timeline.stepDoneAt("main", 3);
  timeline.stepDoneAt("data directory locked", 11);
  EXPECT_EQ(timeline.steps(), "main 3; data directory locked 11");

  const long long before = msSinceProcessStart();
  timeline.stepDone("config loaded");
  const long long after = msSinceProcessStart();
  const std::string prefix = "main 3; data directory locked 11; config loaded ";
  ASSERT_EQ(timeline.steps().substr(0, prefix.size()), prefix);
  const long long at = std::stoll(timeline.steps().substr(prefix.size()));
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
}

}  // namespace
}  // namespace orvane::platform
