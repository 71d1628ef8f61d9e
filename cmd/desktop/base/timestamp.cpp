/*
 * Converts between clock readings, RFC 3339 text and local log stamps. A Timestamp keeps UTC
 * seconds, nanoseconds and offset apart: formatting adds the offset to get the wall clock, and
 * parsing subtracts it again. Calendar arithmetic goes through std::chrono, while the machine's
 * local time comes from the C library behind one lock.
 */
#include "base/timestamp.h"

#include <ctime>

#include <fmt/format.h>

#include "base/mutex.h"

namespace orvane {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t kSecondsPerDay = 86400;

// C++ division rounds toward zero, so one is taken off when there is a remainder and the signs
// differ. floorDiv(-1, 86400) is -1 and not 0, which puts the last second of 1969 in the day
// before the epoch.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Local broken-down time and its offset; the C library's localtime is not reentrant everywhere,
// so calls are serialised.
std::tm localTm(std::time_t t, int32_t* offset) {
  static Mutex mu;
  MutexLock lock(mu);
  // Copied at once, because gmtime below may reuse the same static buffer.
  std::tm local = *std::localtime(&t);
  if (offset) {
    std::tm utc = *std::gmtime(&t);
    // Offset = local wall clock minus UTC wall clock, computed on calendar fields so it does not
    // depend on mktime's idea of daylight saving.
    auto toDays = [](const std::tm& x) {
      return sys_days(year_month_day(std::chrono::year(x.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(x.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(x.tm_mday))))
          .time_since_epoch()
          .count();
    };
    // Counting whole days keeps the difference right across midnight: local 01:30 on the 2nd
    // against UTC 23:30 on the 1st is 86400 + 5400 - 84600 = 7200 seconds.
    int64_t l =
        toDays(local) * kSecondsPerDay + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    int64_t u = toDays(utc) * kSecondsPerDay + utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
    *offset = static_cast<int32_t>(l - u);
  }
  return local;
}

// Reads exactly n digits, with no sign or space allowed, and sets *out only on success. The
// largest n used here is 9, and 999,999,999 still fits an int.
bool digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

Timestamp Timestamp::fromSystem(std::chrono::system_clock::time_point t, int32_t offsetSeconds) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  Timestamp ts;
  // Rounding down keeps nanos in 0..999,999,999 before 1970 too: -1 ns becomes second -1 with
  // nanos 999,999,999.
  ts.unixSeconds = floorDiv(ns, 1000000000);
  ts.nanos = static_cast<int32_t>(ns - ts.unixSeconds * 1000000000);
  ts.offsetSeconds = offsetSeconds;
  return ts;
}

Timestamp Timestamp::now() {
  auto t = std::chrono::system_clock::now();
  int32_t offset = 0;
  // The offset is taken for this same moment, so it follows the daylight saving in force then.
  localTm(std::chrono::system_clock::to_time_t(t), &offset);
  return fromSystem(t, offset);
}

namespace {

// Writes v as exactly `width` decimal digits (v is known to fit) and returns the end.
char* putDigits(char* p, int64_t v, int width) {
  // Fills from the right, so short values get leading zeros.
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

}  // namespace

// Written by hand: the state document formats two timestamps per tunnel, and a general
// formatting library is several times slower here.
size_t formatRFC3339To(const Timestamp& t, char* buf) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t day = floorDiv(local, kSecondsPerDay);
  // Second of the local day, 0..86399 even for times before 1970, because day was rounded down.
  int64_t sod = local - day * kSecondsPerDay;
  year_month_day ymd{sys_days(days(day))};
  char* p = buf;
  p = putDigits(p, static_cast<int>(ymd.year()), 4);
  *p++ = '-';
  p = putDigits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = putDigits(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  p = putDigits(p, sod / 3600, 2);
  *p++ = ':';
  p = putDigits(p, sod / 60 % 60, 2);
  *p++ = ':';
  p = putDigits(p, sod % 60, 2);
  if (t.nanos != 0) {
    *p++ = '.';
    // Each trailing zero dropped also narrows the field, which keeps the leading zeros: 5,000 ns
    // becomes 5 with width 6, written ".000005". The loop ends because nanos is not zero.
    int width = 9;
    int64_t frac = t.nanos;
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    p = putDigits(p, frac, width);
  }
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    int32_t off = t.offsetSeconds;
    *p++ = off < 0 ? '-' : '+';
    // The sign is already written, so the divisions work on a positive number: -19800 gives
    // "-05:30".
    if (off < 0) off = -off;
    p = putDigits(p, off / 3600, 2);
    *p++ = ':';
    p = putDigits(p, off / 60 % 60, 2);
  }
  return static_cast<size_t>(p - buf);
}

std::string formatRFC3339(const Timestamp& t) {
  // The longest text is 35 bytes: 19 for date and time, 10 for the fraction and 6 for the offset.
  // No terminating NUL is written, so the length must be passed on.
  char buf[kRFC3339Max];
  return std::string(buf, formatRFC3339To(t, buf));
}

Result<Timestamp> parseRFC3339(std::string_view s) {
  auto bad = [&] {
    return Error(fmt::format("parsing time \"{}\": not an RFC 3339 timestamp", s));
  };
  int y, mo, d, h, mi, sec;
  // The length test comes before the first direct index. Twenty characters is the shortest form,
  // 19 for date and time plus "Z".
  if (!digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &mo) ||
      s[7] != '-' || !digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, &h) || s[13] != ':' || !digits(s, 14, 2, &mi) || s[16] != ':' ||
      !digits(s, 17, 2, &sec)) {
    return bad();
  }
  year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                     std::chrono::day(static_cast<unsigned>(d))};
  // ok() refuses days such as 30 February; a leap second written as 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) {
    return Error(fmt::format("parsing time \"{}\": value out of range", s));
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return bad();
    int v = 0;
    (void)digits(s, start, n, &v);
    // Scales the fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight times,
    // giving 500,000,000.
    for (size_t i = n; i < 9; ++i) v *= 10;
    nanos = v;
  }
  int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // digits checks its own bounds, but the colon is indexed directly and needs the explicit
    // length test before it.
    if (!digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, &om)) {
      return bad();
    }
    if (oh > 23 || om > 59)
      return Error(fmt::format("parsing time \"{}\": time zone offset out of range", s));
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  Timestamp t;
  int64_t day = sys_days(ymd).time_since_epoch().count();
  // The text holds local time, so the offset is subtracted: 12:00:00+02:00 is 43200 - 7200 =
  // 36000, which is 10:00 UTC.
  t.unixSeconds = day * kSecondsPerDay + h * 3600 + mi * 60 + sec - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

std::string localLogStamp(std::chrono::system_clock::time_point t) {
  std::tm tm = localTm(std::chrono::system_clock::to_time_t(t), nullptr);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace orvane
