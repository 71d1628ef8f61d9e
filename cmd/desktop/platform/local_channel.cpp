#include "platform/local_channel.h"

#include <cstdint>

#include <fmt/format.h>

namespace orvane::platform {
namespace {

// Reads exactly n bytes. False when the stream ended first (after `got` bytes).
Result<bool> readExactly(LocalConnection& c, char* buf, size_t n, size_t& got,
                         std::chrono::milliseconds timeout) {
  got = 0;
  while (got < n) {
    Result<size_t> r = c.read(buf + got, n - got, timeout);
    if (!r.ok()) return r.error();
    if (r.value() == 0) return false;
    got += r.value();
  }
  return true;
}

}  // namespace

Status writeFrame(LocalConnection& c, std::string_view payload) {
  if (payload.size() > UINT32_MAX) return Error("frame too long");
  const auto n = static_cast<uint32_t>(payload.size());
  std::string frame;
  frame.reserve(kFrameHeader + payload.size());
  frame += static_cast<char>(n >> 24);
  frame += static_cast<char>((n >> 16) & 0xff);
  frame += static_cast<char>((n >> 8) & 0xff);
  frame += static_cast<char>(n & 0xff);
  frame += payload;
  return c.write(frame);
}

Result<std::optional<std::string>> readFrame(LocalConnection& c, size_t limit,
                                             std::chrono::milliseconds timeout) {
  unsigned char header[kFrameHeader];
  size_t got = 0;
  Result<bool> whole = readExactly(c, reinterpret_cast<char*>(header), sizeof header, got, timeout);
  if (!whole.ok()) return whole.error();
  if (!whole.value()) {
    if (got == 0) return std::optional<std::string>();
    return Error("frame cut short");
  }
  const size_t n = (size_t{header[0]} << 24) | (size_t{header[1]} << 16) |
                   (size_t{header[2]} << 8) | size_t{header[3]};
  if (n == 0) return Error("empty frame");
  if (n > limit) return Error(fmt::format("frame of {} bytes, more than {}", n, limit));
  std::string payload(n, '\0');
  whole = readExactly(c, payload.data(), n, got, timeout);
  if (!whole.ok()) return whole.error();
  if (!whole.value()) return Error("frame cut short");
  return std::optional<std::string>(std::move(payload));
}

}  // namespace orvane::platform
