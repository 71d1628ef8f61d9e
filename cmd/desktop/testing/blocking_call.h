// Waiting in a test until another thread is blocked in a call, not only about to make it: a test
// of what ends a blocked call (a shutdown, a close) is only that when the call was blocked.
#pragma once

#include <atomic>
#include <chrono>

namespace orvane::test_support {

class blockingCall {
 public:
  // In the thread that makes the call, just before it.
  void entering();
  // In another thread: waits until the thread has called entering and the system has it asleep
  // (POSIX: its state in /proc/self/task is "S"). Windows gives no such view here: there it
  // waits for entering alone. False when that has not come within limit.
  bool waitUntilBlocked(std::chrono::milliseconds limit = std::chrono::seconds(15));

 private:
  std::atomic<long> thread_{0};  // the system's id of the calling thread, 0 until entering
};

}  // namespace orvane::test_support
