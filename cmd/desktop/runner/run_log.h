// Run logs: the line writer that cuts an engine's merged output into lines, and the naming of the
// per-day log files. The recent lines themselves live in the run (runner/run.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace orvane {

class run;

// A partial line that grows to this many bytes without a line feed is recorded as a line of its
// own, so an engine that never ends a line cannot exhaust memory.
inline constexpr size_t kMaxPartialLine = 64 * 1024;

// The receiver of one engine process's standard output and standard error. Complete lines go to
// the run's appendLine in the order they arrive; output after the last line feed waits for the
// rest of its line and is dropped when the process ends.
class logWriter {
 public:
  explicit logWriter(run& r) : run_(r) {}

  // Takes a piece of output; returns its length. Never fails.
  size_t write(std::string_view bytes) EXCLUDES(mu_);

 private:
  run& run_;
  Mutex mu_;  // never nests: released before lines are recorded
  std::string pending_ GUARDED_BY(mu_);
};

// The tunnel name with every character other than "-", "0"-"9", "A"-"Z", "_" and "a"-"z"
// replaced by one "-" (a character beyond ASCII, whatever its UTF-8 length, counts as one).
std::string logFileStem(std::string_view name);

// dir/logs/<stem>-YYYYMMDD.log with today's local date.
std::string logFilePath(const std::string& dataDir, std::string_view name);

}  // namespace orvane
