// The wire between the development engine and the development gateway: plain TCP on loopback
// (the real tunnel server speaks raw TLS or WSS; this pair is the project's own stand-in).
//
// Control connection, engine to gateway:
//   engine:  "ENGINE <proto> <token> <name>\n"
//   gateway: "OK <public endpoint>\n", then "OPEN <stream id>\n" for every public connection
//            (tcp, http) or public UDP peer (udp), until either side closes;
//   or:      "REFUSED <reason>\n" and close.
// Data connection, one per stream, engine to gateway:
//   engine:  "DATA <token> <stream id>\n", then the stream's bytes both ways: raw for tcp and
//            http, datagrams framed as a 2-byte big-endian length and the payload for udp.
//
// Back-pressure is TCP's own: every pump reads the next chunk only after the previous one is
// written, so a slow reader slows its writer and each stream holds at most one buffer per
// direction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvane::relay {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::size_t kChunk = 64 * 1024;    // per direction of a stream
inline constexpr std::size_t kLineLimit = 4096;     // greeting lines
inline constexpr std::size_t kMaxDatagram = 65535;  // what a 2-byte length can carry

// The words of a line, split on single spaces; the last one takes the rest of the line when
// `count` is reached (a tunnel name may hold spaces).
inline std::vector<std::string> words(std::string_view line, std::size_t count) {
  std::vector<std::string> out;
  while (!line.empty() && out.size() + 1 < count) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) break;
    out.emplace_back(line.substr(0, space));
    line.remove_prefix(space + 1);
  }
  out.emplace_back(line);
  return out;
}

// Copies `from` into `to` until `from` ends, then shuts down `to`'s sending half, so each
// direction of a connection closes on its own. On an error both sockets close, which ends the
// other direction too. With `bytes`, each chunk's bytes are added to it once written.
inline asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to,
                                  std::uint64_t* bytes = nullptr) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    auto [readError, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (readError) {
      boost::system::error_code ignored;
      if (readError == asio::error::eof) {
        to.shutdown(tcp::socket::shutdown_send, ignored);
      } else {
        from.close(ignored);
        to.close(ignored);
      }
      co_return;
    }
    auto [writeError, written] =
        co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTuple);
    if (bytes != nullptr) *bytes += written;
    if (writeError) {
      boost::system::error_code ignored;
      from.close(ignored);
      to.close(ignored);
      co_return;
    }
  }
}

// Both directions of a stream; returns when both have ended.
inline asio::awaitable<void> splice(tcp::socket& a, tcp::socket& b) {
  using namespace asio::experimental::awaitable_operators;
  co_await (pump(a, b) && pump(b, a));
}

// One datagram as a frame.
inline std::string frame(const char* data, std::size_t size) {
  std::string out;
  out.reserve(size + 2);
  out.push_back(static_cast<char>((size >> 8) & 0xff));
  out.push_back(static_cast<char>(size & 0xff));
  out.append(data, size);
  return out;
}

// The next datagram from a framed stream; `pending` holds bytes read beyond the last frame.
// Empty when the stream ends or fails.
inline asio::awaitable<std::optional<std::string>> readFrame(tcp::socket& from,
                                                             std::string& pending) {
  std::array<char, 16 * 1024> chunk;
  const auto fill = [&](std::size_t want) -> asio::awaitable<bool> {
    while (pending.size() < want) {
      auto [error, n] = co_await from.async_read_some(asio::buffer(chunk), kTuple);
      if (error) co_return false;
      pending.append(chunk.data(), n);
    }
    co_return true;
  };
  if (!co_await fill(2)) co_return std::nullopt;
  const std::size_t size =
      (static_cast<unsigned char>(pending[0]) << 8) | static_cast<unsigned char>(pending[1]);
  if (!co_await fill(2 + size)) co_return std::nullopt;
  std::string datagram = pending.substr(2, size);
  pending.erase(0, 2 + size);
  co_return datagram;
}

}  // namespace orvane::relay
