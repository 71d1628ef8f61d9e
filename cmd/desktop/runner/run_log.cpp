#include "runner/run_log.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/numbers.h"
#include "base/timestamp.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runner/run.h"

namespace orvane {

size_t logWriter::write(std::string_view bytes) {
  std::vector<std::string> lines;
  {
    MutexLock lock(mu_);
    pending_.append(bytes);
    size_t begin = 0;
    for (;;) {
      size_t feed = pending_.find('\n', begin);
      if (feed == std::string::npos) break;
      lines.emplace_back(pending_, begin, feed - begin);
      begin = feed + 1;
    }
    pending_.erase(0, begin);
    while (pending_.size() >= kMaxPartialLine) {
      lines.emplace_back(pending_, 0, kMaxPartialLine);
      pending_.erase(0, kMaxPartialLine);
    }
  }
  for (const std::string& line : lines) {
    if (statsLines_ && std::string_view(line).starts_with(kStatsPrefix)) {
      run_.takeStats(line);
    } else {
      run_.appendLine(line);
    }
  }
  return bytes.size();
}

std::optional<engineStats> parseStatsLine(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view kHead = "[stats] v1";
  if (!line.starts_with(kHead)) return std::nullopt;
  line.remove_prefix(kHead.size());
  engineStats out;
  for (auto [name, field] : {std::pair{std::string_view(" connections="), &out.connections},
                             std::pair{std::string_view(" accepted="), &out.accepted},
                             std::pair{std::string_view(" bytes_in="), &out.bytesIn},
                             std::pair{std::string_view(" bytes_out="), &out.bytesOut}}) {
    if (!line.starts_with(name)) return std::nullopt;
    line.remove_prefix(name.size());
    const size_t digits = std::min(line.find(' '), line.size());
    decimalNumber<int64_t> n = parseDecimal<int64_t>(line.substr(0, digits));
    if (!n.ok()) return std::nullopt;
    *field = n.value;
    line.remove_prefix(digits);
  }
  if (!line.empty()) return std::nullopt;
  return out;
}

std::string logFileStem(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                (c >= 'a' && c <= 'z');
    out.push_back(keep ? static_cast<char>(c) : '-');
    // The continuation bytes of a UTF-8 sequence belong to the character already replaced.
    if (c >= 0xC0) {
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  if (out.size() <= kMaxLogFileStem) return out;
  // Too long for a file name (a 300-character name got no day file at all): the start of the stem
  // still tells whose file it is, the hash keeps long names that start alike apart.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
  constexpr size_t kHashDigits = 16;
  static constexpr char kHex[] = "0123456789abcdef";
  out.resize(kMaxLogFileStem - kHashDigits - 1);
  out.push_back('-');
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(hash >> shift) & 0xF]);
  return out;
}

std::string localDate() {
  std::string stamp = localLogStamp(std::chrono::system_clock::now());  // "YYYY/MM/DD HH:MM:SS"
  return stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2);
}

std::string logFilePath(const std::string& dataDir, std::string_view name) {
  return platform::joinPath(platform::joinPath(dataDir, "logs"),
                            logFileStem(name) + "-" + localDate() + ".log");
}

namespace {

// The day files this process found full. Paths carry their date, so the set grows by at most
// one entry per tunnel name and day.
struct dayFileState {
  Mutex mu;
  std::set<std::string> full GUARDED_BY(mu);
  std::set<std::string> seen
      GUARDED_BY(mu);  // looked at for a full mark left by an earlier process
};

dayFileState& dayFiles() {
  static dayFileState* state = new dayFileState;  // never destroyed: tasks may log until the end
  return *state;
}

std::string stampedLine(std::string_view stamp, std::string_view text) {
  std::string line(stamp);
  line += ' ';
  line.append(text);
  line += '\n';
  return line;
}

// "YYYYMMDD" as a date; nothing when it is not one.
std::optional<std::chrono::sys_days> parseDate(std::string_view digits) {
  if (digits.size() != 8) return std::nullopt;
  int value[3] = {0, 0, 0};
  const size_t widths[3] = {4, 2, 2};
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    for (size_t i = 0; i < widths[part]; ++i, ++at) {
      char c = digits[at];
      if (c < '0' || c > '9') return std::nullopt;
      value[part] = value[part] * 10 + (c - '0');
    }
  }
  std::chrono::year_month_day date{std::chrono::year(value[0]),
                                   std::chrono::month(static_cast<unsigned>(value[1])),
                                   std::chrono::day(static_cast<unsigned>(value[2]))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// The date of a day file's name, or nothing when the name does not have that shape.
std::optional<std::chrono::sys_days> dayFileDate(std::string_view name) {
  constexpr std::string_view kSuffix = ".log";
  constexpr size_t kDated = 1 + 8 + kSuffix.size();  // "-YYYYMMDD.log"
  if (name.size() < kDated || !name.ends_with(kSuffix) || name[name.size() - kDated] != '-')
    return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kDated);
  for (char c : stem) {
    bool ok = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
              (c >= 'a' && c <= 'z');
    if (!ok) return std::nullopt;
  }
  return parseDate(name.substr(name.size() - kDated + 1, 8));
}

}  // namespace

Status appendDayFileLine(const std::string& path, std::string_view stamp, std::string_view text,
                         uint64_t limit) {
  dayFileState& state = dayFiles();
  const std::string fullLine = stampedLine(stamp, kDayFileFull);
  MutexLock lock(state.mu);
  if (state.full.count(path) != 0) return {};
  if (state.seen.insert(path).second) {
    // A client that ran earlier today may have filled the file already.
    Result<std::string> tail = platform::readFileTail(path, kDayFileFull.size() + 1);
    if (tail.ok() && tail.value() == std::string(kDayFileFull) + "\n") {
      state.full.insert(path);
      return {};
    }
  }
  // A size that cannot be read is taken as 0: the append below reports what is wrong.
  Result<std::optional<uint64_t>> size = platform::fileSize(path);
  uint64_t now = size.ok() ? size.value().value_or(0) : 0;
  std::string line = stampedLine(stamp, text);
  // A line goes in only when the full mark would still fit after it.
  if (now + line.size() + fullLine.size() <= limit) return platform::appendToFile(path, line);
  state.full.insert(path);
  return platform::appendToFile(path, fullLine);
}

std::vector<std::string> pruneDayFiles(const std::string& dataDir, std::string_view today) {
  std::vector<std::string> removed;
  std::optional<std::chrono::sys_days> day = parseDate(today);
  if (!day) return removed;
  const std::string folder = platform::joinPath(dataDir, "logs");
  Result<std::vector<std::string>> names = platform::listFolder(folder);
  if (!names.ok()) return removed;
  for (const std::string& name : names.value()) {
    std::optional<std::chrono::sys_days> date = dayFileDate(name);
    if (!date || *day - *date <= std::chrono::days(kDayFileKeepDays)) continue;
    platform::removeFileQuietly(platform::joinPath(folder, name));
    removed.push_back(name);
  }
  return removed;
}

void keepDayFilesPruned(const std::string& dataDir) {
  std::string pruned;
  for (;;) {
    if (std::string today = localDate(); today != pruned) {
      (void)pruneDayFiles(dataDir, today);
      pruned = today;
    }
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

}  // namespace orvane
