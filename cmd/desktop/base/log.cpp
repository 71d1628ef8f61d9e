#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/timestamp.h"

namespace orvane {

void logLine(std::string_view text) {
  static std::mutex* mu = new std::mutex;  // never destroyed: threads may log during exit
  std::string line = localLogStamp(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(*mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orvane
