/*
 * Builds the complete stamped line first, so the shared mutex is held only while writing and
 * flushing.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/mutex.h"
#include "base/timestamp.h"

namespace orvane {

void logLine(std::string_view text) {
  static Mutex* mu = new Mutex;  // never destroyed: threads may log during exit
  std::string line = localLogStamp(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  // The space added above keeps back() valid even when text is empty.
  if (line.back() != '\n') line += '\n';
  MutexLock lock(*mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orvane
