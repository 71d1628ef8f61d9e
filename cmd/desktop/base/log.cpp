#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/mutex.h"
#include "base/strings.h"
#include "base/timestamp.h"

namespace orvane {

void logLine(std::string_view text) {
  static Mutex* mu = new Mutex;  // never destroyed: threads may log during exit
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line = localLogStamp(std::chrono::system_clock::now());
  line += ' ';
  // Texts from outside (tunnel names, gateway messages) must not start lines of their own or
  // drive the terminal.
  appendLogSafe(line, text);
  line += '\n';
  MutexLock lock(*mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orvane
