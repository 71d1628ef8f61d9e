#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/blocking_call.h"
#include "testing/eventually.h"

namespace orvane::test_support {
namespace {

// The state letter of one of this process's threads ("R" running, "S" asleep in a wait, ...):
// the field after the name in parentheses, which may itself hold spaces and parentheses.
char threadState(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

void blockingCall::entering() { thread_ = static_cast<long>(::syscall(SYS_gettid)); }

bool blockingCall::waitUntilBlocked(std::chrono::milliseconds limit) {
  return eventually([&] { return thread_ != 0 && threadState(thread_) == 'S'; }, limit);
}

}  // namespace orvane::test_support
