/*
 * Provides loopback echo services and the clients that push traffic through a tunnel to them. The
 * services share one io_context, run by a single thread, so their coroutines need no locks. The
 * exchange clients run an io_context of their own on the caller's thread and block until the work
 * ends or the time limit passes. A TCP exchange marks the end of its data by closing the sending
 * half; the echo service answers that by closing its own, which is what ends the client's read.
 */
#include "testing/traffic.h"

#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvane::test_support {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
// Makes co_await return the error code as the first tuple element instead of throwing it, so end
// of stream and refused connections are handled as ordinary results.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// Each chunk is written back in full before the next read. A client that sends much without
// reading therefore stalls the echo once the socket buffers are full, which is why
// checkedEchoStream sends and reads at the same time.
awaitable<void> echoConnection(tcp::socket socket) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
    if (error) break;
    auto [writeError, written] =
        co_await asio::async_write(socket, asio::buffer(buffer.data(), n), kTuple);
    if (writeError) co_return;
  }
  // The peer's end of stream arrives as a read error. Closing only the sending half passes that
  // end on after all echoed bytes.
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<void> echoHttpConnection(tcp::socket socket) {
  std::string head;
  // n counts the bytes up to and including the blank line; head may already hold more than that. A
  // head over 64 KiB ends in an error and gets no answer.
  auto [error, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head, 64 * 1024),
                                                    "\r\n\r\n", kTuple);
  if (error) co_return;
  const std::string requestLine = head.substr(0, head.find("\r\n"));
  std::string host;
  // `at` stands on the line break before the header to look at. For "GET / HTTP/1.1\r\nHost:
  // a\r\n\r\n", n is 27: the first break is at 14, the Host line spans 16 to 22, the next break is
  // at 23, and the empty line moves `at` to 25, where 25 + 2 < 27 fails and the loop ends.
  for (size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < n;) {
    const size_t end = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, end - at - 2);
    if (line.size() > 5 && (line[0] == 'H' || line[0] == 'h') && line.substr(1, 4) == "ost:") {
      host = line.substr(5);
      while (!host.empty() && host.front() == ' ') host.erase(0, 1);
    }
    at = end;
  }
  // Cutting at the last space drops the HTTP version: "GET /x HTTP/1.1" with host a becomes "GET
  // /x host=a".
  const std::string body = requestLine.substr(0, requestLine.rfind(' ')) + " host=" + host;
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  co_await asio::async_write(socket, asio::buffer(answer), kTuple);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Reads on until the peer closes. Closing a socket that still has unread input can reset the
  // connection and cost the peer the end of the answer.
  char drain[256];
  for (;;) {
    auto [readError, ignoredBytes] = co_await socket.async_read_some(asio::buffer(drain), kTuple);
    if (readError) break;
  }
}

// Takes the acceptor by reference, so its owner must keep it alive while the loop runs.
// Connections are served as separate coroutines on the same executor, so a slow one does not hold
// up the next accept. A failed accept is skipped as long as the acceptor is open.
template <class Serve>
awaitable<void> acceptLoop(tcp::acceptor& acceptor, Serve serve) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kTuple);
    if (!acceptor.is_open()) co_return;
    if (!error) asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
  }
}

awaitable<void> udpEcho(udp::socket& socket) {
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  std::vector<char> buffer(65536);
  for (;;) {
    udp::endpoint peer;
    auto [error, n] = co_await socket.async_receive_from(asio::buffer(buffer), peer, kTuple);
    if (!socket.is_open()) co_return;
    // An error here need not concern the socket itself: Windows reports an earlier reply to a
    // closed port as a failed receive. The service carries on for its other peers.
    if (error) continue;
    co_await socket.async_send_to(asio::buffer(buffer.data(), n), peer, kTuple);
  }
}

// Runs `work` on a fresh io_context for at most `limit`; false when it did not finish in time.
template <class Work>
bool runFor(std::chrono::milliseconds limit, Work work) {
  asio::io_context io;
  bool done = false;
  // The completion handler also runs when `work` ends by an exception, so true means ended, not
  // succeeded. On a timeout the suspended coroutine is destroyed with `io`, before the `work`
  // closure whose captures it uses.
  asio::co_spawn(io, work(io), [&](std::exception_ptr) { done = true; });
  io.run_for(limit);
  return done;
}

// The at / 251 term keeps the pattern from repeating every 256 bytes, so a lost or doubled block
// shows. For connection 0, byte 0 is 0 and byte 256 is (1792 + 1) & 0xff = 1. As 131 is odd,
// connections 0 to 255 differ at the same offset, which exposes mixed-up streams.
char patternByte(int connection, size_t at) {
  return static_cast<char>((connection * 131 + at * 7 + at / 251) & 0xff);
}

}  // namespace

// Port 0 lets the system choose free ports. They are bound as soon as the object is built, so the
// port getters work at once. `io` comes first because the sockets need it when they are built and
// must be gone before it is destroyed.
struct localServices::impl {
  asio::io_context io;
  tcp::acceptor tcpAcceptor{io, tcp::endpoint(kLoopback, 0)};
  tcp::acceptor httpAcceptor{io, tcp::endpoint(kLoopback, 0)};
  udp::socket udpSocket{io, udp::endpoint(kLoopback, 0)};
  std::thread thread;
};

localServices::localServices() : impl_(std::make_unique<impl>()) {
  impl& s = *impl_;
  asio::co_spawn(s.io, acceptLoop(s.tcpAcceptor, echoConnection), asio::detached);
  asio::co_spawn(s.io, acceptLoop(s.httpAcceptor, echoHttpConnection), asio::detached);
  asio::co_spawn(s.io, udpEcho(s.udpSocket), asio::detached);
  s.thread = std::thread([&s] { s.io.run(); });
}

localServices::~localServices() {
  // Stopping makes run() return without waiting for open connections; the thread must be joined
  // before impl is destroyed, as destroying a joinable std::thread ends the program.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t localServices::tcpPort() const { return impl_->tcpAcceptor.local_endpoint().port(); }
uint16_t localServices::udpPort() const { return impl_->udpSocket.local_endpoint().port(); }
uint16_t localServices::httpPort() const { return impl_->httpAcceptor.local_endpoint().port(); }

std::string tcpExchange(uint16_t port, const std::string& data, std::string& error,
                        std::chrono::milliseconds limit) {
  std::string received;
  error.clear();
  const bool finished = runFor(limit, [&](asio::io_context& io) -> awaitable<void> {
    tcp::socket socket(io);
    if (auto [e] = co_await socket.async_connect(tcp::endpoint(kLoopback, port), kTuple); e) {
      error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + e.message();
      co_return;
    }
    if (auto [e, n] = co_await asio::async_write(socket, asio::buffer(data), kTuple); e) {
      error = "sending failed: " + e.message();
      co_return;
    }
    socket.shutdown(tcp::socket::shutdown_send);
    auto [e, n] = co_await asio::async_read(socket, asio::dynamic_buffer(received), kTuple);
    if (e && e != asio::error::eof) error = "reading failed: " + e.message();
  });
  if (!finished)
    error = "no end of the exchange within the time limit; received " +
            std::to_string(received.size()) + " bytes";
  return received;
}

struct heldConnection::impl {
  asio::io_context io;
  tcp::socket socket{io};
  bool connected = false;
};

heldConnection::heldConnection(uint16_t port, std::chrono::milliseconds limit)
    : impl_(std::make_unique<impl>()) {
  impl_->socket.async_connect(tcp::endpoint(kLoopback, port),
                              [this](boost::system::error_code e) { impl_->connected = !e; });
  impl_->io.run_for(limit);
  // run_for leaves the context stopped once it runs out of work, and a stopped context would run
  // nothing in echo.
  impl_->io.restart();
}

heldConnection::~heldConnection() = default;

bool heldConnection::connected() const { return impl_->connected; }

std::string heldConnection::echo(const std::string& data, std::chrono::milliseconds limit) {
  std::string received(data.size(), '\0');
  size_t got = 0;
  // Write and read are started together, so data larger than the socket buffers can come back
  // while the rest is still being sent.
  asio::async_write(impl_->socket, asio::buffer(data), [](boost::system::error_code, size_t) {});
  asio::async_read(impl_->socket, asio::buffer(received),
                   [&got](boost::system::error_code, size_t n) { got = n; });
  impl_->io.run_for(limit);
  if (!impl_->io.stopped()) {
    // Out of time: the pending operations end with the socket's cancellation.
    impl_->socket.cancel();
    // Both handlers must have run before this returns, since they use `data`, `received` and `got`
    // from this call. A cancelled read still reports the bytes it had, so a partial echo is
    // returned.
    impl_->io.run();
  }
  impl_->io.restart();
  received.resize(got);
  return received;
}

std::string udpExchange(uint16_t port, const std::string& datagram,
                        std::chrono::milliseconds limit) {
  std::string received;
  runFor(limit, [&](asio::io_context& io) -> awaitable<void> {
    udp::socket socket(io, udp::endpoint(kLoopback, 0));
    co_await socket.async_send_to(asio::buffer(datagram), udp::endpoint(kLoopback, port), kTuple);
    std::vector<char> buffer(65536);
    udp::endpoint from;
    // Receive errors are ignored and the wait goes on until `limit`. Nothing is sent again, so a
    // lost datagram gives an empty result, as does an empty one coming back.
    for (;;) {
      auto [e, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, kTuple);
      if (!e) {
        received.assign(buffer.data(), n);
        co_return;
      }
    }
  });
  return received;
}

std::string httpGet(uint16_t port, const std::string& host, const std::string& target,
                    std::string& error) {
  // tcpExchange reads until the peer closes, so the request asks for that with Connection: close.
  return tcpExchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
      error);
}

bool tcpRefused(uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(kLoopback, port), error);
  // Other failures, such as a timeout, count as not refused.
  return error == asio::error::connection_refused;
}

// One connection of checkedEchoStreams: sends while it reads the echo, every byte checked.
awaitable<void> checkedEchoStream(asio::io_context& io, uint16_t port, int c, size_t bytes,
                                  std::string& problem) {
  tcp::socket socket(io);
  if (auto [e] = co_await socket.async_connect(tcp::endpoint(kLoopback, port), kTuple); e) {
    problem = "connect: " + e.message();
    co_return;
  }
  auto send = [&]() -> awaitable<void> {
    std::vector<char> chunk(16 * 1024);
    for (size_t at = 0; at < bytes;) {
      // The last chunk is the remainder: 40000 bytes go out as 16384, 16384 and 7232.
      const size_t n = std::min(chunk.size(), bytes - at);
      for (size_t i = 0; i < n; ++i) chunk[i] = patternByte(c, at + i);
      if (auto [e, written] =
              co_await asio::async_write(socket, asio::buffer(chunk.data(), n), kTuple);
          e) {
        problem = "send at byte " + std::to_string(at) + ": " + e.message();
        co_return;
      }
      at += n;
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  };
  auto receive = [&]() -> awaitable<void> {
    std::vector<char> chunk(16 * 1024);
    size_t at = 0;
    for (;;) {
      auto [e, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
      if (e) {
        if (e != asio::error::eof)
          problem = "receive at byte " + std::to_string(at) + ": " + e.message();
        break;
      }
      for (size_t i = 0; i < n; ++i, ++at) {
        // Checking at >= bytes first catches surplus bytes, even ones that would continue the
        // pattern.
        if (at >= bytes || chunk[i] != patternByte(c, at)) {
          problem = "wrong byte at " + std::to_string(at);
          co_return;
        }
      }
    }
    if (problem.empty() && at != bytes) problem = "only " + std::to_string(at) + " bytes came back";
  };
  using namespace asio::experimental::awaitable_operators;
  // Waits for both halves, whose closures live in this coroutine's frame. They report errors
  // through `problem` rather than by throwing, so one that stops early does not cancel the other.
  co_await (send() && receive());
}

std::string checkedEchoStreams(uint16_t port, int connections, size_t bytes,
                               std::chrono::milliseconds limit) {
  // Sized once and never resized, because the coroutines hold references to its elements.
  std::vector<std::string> problems(connections);
  asio::io_context io;
  int finished = 0;
  for (int c = 0; c < connections; ++c) {
    asio::co_spawn(io, checkedEchoStream(io, port, c, bytes, problems[c]),
                   [&](std::exception_ptr) { ++finished; });
  }
  io.run_for(limit);
  std::string report;
  for (int c = 0; c < connections; ++c) {
    if (!problems[c].empty())
      report += "connection " + std::to_string(c) + ": " + problems[c] + "\n";
  }
  if (finished != connections)
    report += std::to_string(connections - finished) + " connections did not finish in time\n";
  return report;
}

}  // namespace orvane::test_support
