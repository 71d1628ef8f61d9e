// Run logs: the line writer that cuts an engine's merged output into lines, and the naming of the
// per-day log files. The recent lines themselves live in the run (runner/run.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace orvane {

class run;

// A partial line that grows to this many bytes without a line feed is recorded as a line of its
// own, so an engine that never ends a line cannot exhaust memory.
inline constexpr size_t kMaxPartialLine = 64 * 1024;

// The receiver of one engine process's standard output and standard error. Complete lines go to
// the run's appendLine in the order they arrive; output after the last line feed waits for the
// rest of its line and is dropped when the process ends.
// With `statsLines` (the engine announced "stats-v1" and was asked for them), a line that begins
// with kStatsPrefix goes to the run's takeStats instead.
class logWriter {
 public:
  explicit logWriter(run& r, bool statsLines = false) : run_(r), statsLines_(statsLines) {}

  // Takes a piece of output; returns its length. Never fails.
  size_t write(std::string_view bytes) EXCLUDES(mu_);

 private:
  run& run_;
  const bool statsLines_;
  Mutex mu_;  // never nests: released before lines are recorded
  std::string pending_ GUARDED_BY(mu_);
};

// How a stats line of "stats-v1" begins, and the whole form of one (decimal numbers, one space
// between the items, nothing more):
//   [stats] v1 connections=N accepted=N bytes_in=N bytes_out=N
inline constexpr std::string_view kStatsPrefix = "[stats] ";

// The figures of one stats line, since its engine started.
struct engineStats {
  int64_t connections = 0;
  int64_t accepted = 0;
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  bool operator==(const engineStats&) const = default;
};

// The figures of a stats line in exactly the form above (a trailing CR allowed); nothing for any
// other text, or a number beyond int64.
std::optional<engineStats> parseStatsLine(std::string_view line);

// The longest stem of a day file name. The whole name is 13 bytes more ("-YYYYMMDD.log"), well
// below the 255 bytes a file name may have, and the data directory keeps room below Windows'
// 260-character paths.
inline constexpr size_t kMaxLogFileStem = 120;

// The tunnel name with every character other than "-", "0"-"9", "A"-"Z", "_" and "a"-"z"
// replaced by one "-" (a character beyond ASCII, whatever its UTF-8 length, counts as one), so
// the stem is ASCII. A stem longer than kMaxLogFileStem keeps its first 103 characters, then "-"
// and 16 lowercase hexadecimal digits of a hash of the whole name (64-bit FNV-1a of its bytes):
// kMaxLogFileStem in all, the same for the same name on every day and every platform, and made
// of the same characters, so pruning knows both forms.
std::string logFileStem(std::string_view name);

// dir/logs/<stem>-YYYYMMDD.log with today's local date.
std::string logFilePath(const std::string& dataDir, std::string_view name);

// A day file stops growing here: it never passes this size.
inline constexpr uint64_t kDayFileLimit = 32 * 1024 * 1024;
// The last line of a day file that reached its limit.
inline constexpr std::string_view kDayFileFull =
    "[supervisor] log file limit reached; further lines today are kept in memory only";

// Appends "<stamp> <text>\n" to the day file at path, unless that would leave no room below
// `limit` for the kDayFileFull line: then that line (with the stamp) is appended instead, and
// nothing more goes to the file, in this process or in a later one (a file that ends with it is
// full). Returns the platform's error when the file cannot be opened or written (the caller says
// so once); a full file is no error. One lock for all day files, which never nests.
Status appendDayFileLine(const std::string& path, std::string_view stamp, std::string_view text,
                         uint64_t limit = kDayFileLimit);

// Day files are kept this many days after their date.
inline constexpr int kDayFileKeepDays = 30;

// Removes the files in dataDir/logs named "<stem>-YYYYMMDD.log" (a stem of "-", "0"-"9", "A"-"Z",
// "_" and "a"-"z", a valid date) whose date is more than kDayFileKeepDays days before today,
// given as "YYYYMMDD". Other names are left alone; errors are ignored. Returns the names it
// removed (or tried to).
std::vector<std::string> pruneDayFiles(const std::string& dataDir, std::string_view today);

// Today's local date as "YYYYMMDD".
std::string localDate();

// Prunes the day files now, then whenever the local date has changed (looked at every hour).
// Never returns: run it as a task of its own.
[[noreturn]] void keepDayFilesPruned(const std::string& dataDir);

}  // namespace orvane
