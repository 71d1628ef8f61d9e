#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_clock.h"

namespace orvane::platform {

long long msSinceProcessStart() {
  // Field 22 of /proc/self/stat: the start time in clock ticks after boot. The command name
  // (field 2) may hold spaces, so the fields are counted from its closing parenthesis.
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  long long startTicks = 0;
  try {
    startTicks = std::stoll(field);
  } catch (...) {
    return 0;
  }
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const long long hz = ::sysconf(_SC_CLK_TCK);
  const long long nowMs = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  return hz > 0 ? nowMs - startTicks * 1000 / hz : 0;
}

}  // namespace orvane::platform
