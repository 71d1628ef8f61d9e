// Timestamps as the system reads and writes them: RFC 3339 text that keeps its own offset from
// UTC, with nanosecond precision, over the whole range of years 1 to 9999.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane {

struct Timestamp {
  // Seconds since 1970-01-01T00:00:00Z; the default is the zero time, 0001-01-01T00:00:00Z.
  int64_t unixSeconds = -62135596800;
  int32_t nanos = 0;          // 0..999,999,999
  int32_t offsetSeconds = 0;  // the time's own offset from UTC

  bool isZero() const { return unixSeconds == -62135596800 && nanos == 0; }
  // The current time with the machine's local offset.
  static Timestamp now();
  static Timestamp fromSystem(std::chrono::system_clock::time_point t, int32_t offsetSeconds);

  // Same instant (offsets may differ).
  bool sameInstant(const Timestamp& o) const {
    return unixSeconds == o.unixSeconds && nanos == o.nanos;
  }
  // Same instant and same offset: what a reader of the text would see as equal.
  bool operator==(const Timestamp& o) const = default;
};

// "2006-01-02T15:04:05.999999999Z07:00": the fraction only when it is not zero, without trailing
// zeros; "Z" for a zero offset.
std::string formatRFC3339(const Timestamp& t);
// The same into buf, which has room for kRFC3339Max bytes; returns the length.
inline constexpr size_t kRFC3339Max = 40;
size_t formatRFC3339To(const Timestamp& t, char* buf);
Result<Timestamp> parseRFC3339(std::string_view text);

// The local date and time as "YYYY/MM/DD HH:MM:SS", the prefix of every log line.
std::string localLogStamp(std::chrono::system_clock::time_point t);

}  // namespace orvane
