#include <windows.h>

#include "testing/blocking_call.h"
#include "testing/eventually.h"

namespace orvane::test_support {

void blockingCall::entering() { thread_ = static_cast<long>(::GetCurrentThreadId()); }

bool blockingCall::waitUntilBlocked(std::chrono::milliseconds limit) {
  return eventually([&] { return thread_ != 0; }, limit);
}

}  // namespace orvane::test_support
