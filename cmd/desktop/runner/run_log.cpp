#include "runner/run_log.h"

#include <chrono>
#include <vector>

#include "base/timestamp.h"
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
  for (const std::string& line : lines) run_.appendLine(line);
  return bytes.size();
}

std::string logFileStem(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    out.push_back(keep ? static_cast<char>(c) : '-');
    // The continuation bytes of a UTF-8 sequence belong to the character already replaced.
    if (c >= 0xC0) {
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string logFilePath(const std::string& dataDir, std::string_view name) {
  std::string stamp = localLogStamp(std::chrono::system_clock::now());  // "YYYY/MM/DD HH:MM:SS"
  std::string date = stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2);
  return platform::joinPath(platform::joinPath(dataDir, "logs"), logFileStem(name) + "-" + date + ".log");
}

}  // namespace orvane
