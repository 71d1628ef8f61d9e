/*
 * Turns a local connection's byte stream into length-prefixed frames and judges by path whether a
 * server's program is acceptable. Both public readers go through readFrameWithin, which converts
 * their time limits into absolute deadlines and fills the header and payload with readExactly.
 * Because the deadline is fixed while the reads repeat, a slow peer gains no time by sending in
 * small pieces. The connection is the only state, so after a failed read the stream may stand in
 * the middle of a frame.
 */
#include "platform/local_channel.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/strings.h"

namespace orvane::platform {
namespace {

using clock = std::chrono::steady_clock;

Error timedOut() {
  return Error("control channel: the frame did not arrive within the time limit",
               faultKind::network);
}

// The time left until deadline, at least 0.
std::chrono::milliseconds left(clock::time_point deadline) {
  const clock::time_point now = clock::now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  // Rounds up so that a remainder of 0.3 ms becomes 1 ms; rounded down it would be 0, which
  // readExactly takes as a deadline already passed.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// Reads exactly n bytes by deadline. False when the stream ended first (after `got` bytes).
Result<bool> readExactly(LocalConnection& c, char* buf, size_t n, size_t& got,
                         clock::time_point deadline) {
  got = 0;
  while (got < n) {
    const std::chrono::milliseconds wait = left(deadline);
    if (wait.count() == 0) return timedOut();
    Result<size_t> r = c.read(buf + got, n - got, wait);
    if (!r.ok()) return r.error();
    // A read of 0 bytes is the end of the stream, not an error; the caller decides whether ending
    // here is allowed.
    if (r.value() == 0) return false;
    got += r.value();
  }
  return true;
}

// The frame whose first byte must come by `start` and whose end by the earlier of `end` and
// that first byte plus `whole`.
Result<std::optional<std::string>> readFrameWithin(LocalConnection& c, size_t limit,
                                                   clock::time_point start, clock::duration whole,
                                                   clock::time_point end) {
  unsigned char header[kFrameHeader];
  size_t got = 0;
  // The first byte is read alone because it has its own time limit, and because an end of stream
  // before it is a normal close, while one after it means a cut frame.
  Result<bool> first =
      readExactly(c, reinterpret_cast<char*>(header), 1, got, std::min(start, end));
  if (!first.ok()) return first.error();
  if (!first.value()) return std::optional<std::string>();
  const clock::time_point now = clock::now();
  // Compares before adding: readFrameBy passes the largest duration as `whole`, and now + whole
  // would overflow.
  const clock::time_point deadline = whole >= end - now ? end : std::min(end, now + whole);
  Result<bool> rest =
      readExactly(c, reinterpret_cast<char*>(header) + 1, sizeof header - 1, got, deadline);
  if (!rest.ok()) return rest.error();
  if (!rest.value()) return Error("frame cut short");
  // Big-endian: the bytes 0, 0, 1, 2 give 258. The header is unsigned char so that bytes from 0x80
  // up do not widen as negative numbers.
  const size_t n = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) |
                   (size_t{header[2]} << 8) | size_t{header[3]};
  if (n == 0) return Error("empty frame");
  // Checked before the payload is allocated, so the peer's length alone cannot claim more memory
  // than limit.
  if (n > limit) return Error(fmt::format("frame of {} bytes, more than {}", n, limit));
  std::string payload(n, '\0');
  rest = readExactly(c, payload.data(), n, got, deadline);
  if (!rest.ok()) return rest.error();
  if (!rest.value()) return Error("frame cut short");
  return std::optional<std::string>(std::move(payload));
}

// The folder part of a Windows path ("C:\a\b.exe" -> "C:\a"), either separator.
std::string_view folderOf(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view fileNameOf(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "x.y.z": three runs of ASCII digits.
bool isDottedVersion(std::string_view s) {
  int parts = 0;
  for (;;) {
    const size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // An empty part rejects "1..2" and "1.2."; "1.2" passes here but fails the count at the end.
    if (part.empty() ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 3;
}

}  // namespace

Status writeFrame(LocalConnection& c, std::string_view payload, std::chrono::milliseconds timeout) {
  if (payload.size() > UINT32_MAX) return Error("frame too long");
  const auto n = static_cast<uint32_t>(payload.size());
  // Header and payload go out in one write, so a single timeout covers both. An empty payload is
  // sent as a bare header, which readFrame refuses.
  std::string frame;
  frame.reserve(kFrameHeader + payload.size());
  frame += static_cast<char>(n >> 24);
  frame += static_cast<char>((n >> 16) & 0xff);
  frame += static_cast<char>((n >> 8) & 0xff);
  frame += static_cast<char>(n & 0xff);
  frame += payload;
  return c.write(frame, timeout);
}

Result<std::optional<std::string>> readFrame(LocalConnection& c, size_t limit,
                                             std::chrono::milliseconds wait,
                                             std::chrono::milliseconds whole) {
  return readFrameWithin(c, limit, clock::now() + wait, whole, clock::time_point::max());
}

Result<std::optional<std::string>> readFrameBy(LocalConnection& c, size_t limit,
                                               clock::time_point deadline) {
  return readFrameWithin(c, limit, deadline, clock::duration::max(), deadline);
}

bool servedByThisProgram(std::string_view serverImage, std::string_view ownImage) {
  const std::string_view folder = folderOf(serverImage);
  // Without the empty check, two bare file names would count as sharing a folder.
  if (!folder.empty() && equalFoldASCII(folder, folderOf(ownImage))) return true;
  constexpr std::string_view kProgram = "portwarren-orvane-desktop";
  constexpr std::string_view kSuffix = ".exe";
  std::string_view name = fileNameOf(serverImage);
  // The length test comes first: it keeps the substr offsets in range and stops prefix and suffix
  // from overlapping.
  if (name.size() < kProgram.size() + kSuffix.size() ||
      !equalFoldASCII(name.substr(0, kProgram.size()), kProgram) ||
      !equalFoldASCII(name.substr(name.size() - kSuffix.size()), kSuffix)) {
    return false;
  }
  // Keeps what stands between program name and suffix: nothing, or for example "-1.2.3".
  name = name.substr(kProgram.size(), name.size() - kProgram.size() - kSuffix.size());
  return name.empty() || (name.front() == '-' && isDottedVersion(name.substr(1)));
}

}  // namespace orvane::platform
