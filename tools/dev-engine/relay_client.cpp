#include "relay_client.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relay_wire.h"

namespace orvane::devengine {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using relay::kTuple;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// Splits at the last colon so that a bracketed IPv6 host keeps its own colons: "[::1]:9000" splits
// at index 5 into "[::1]" and "9000", and the brackets are then dropped to give "::1". The outputs
// may already be overwritten when the result is false, as with "host:80x", so callers must look at
// the result first.
bool splitHostPort(std::string_view text, std::string& host, std::string& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
  host = std::string(text.substr(0, colon));
  port = std::string(text.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return !host.empty() &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Engine {
 public:
  Engine(const Tunnel& tunnel, const EngineOutput& output) : tunnel_(tunnel), output_(output) {}

  int run() {
    if (!splitServer(tunnel_.server, serverHost_, serverPort_)) {
      output_.err("the development engine connects only to a host:port server, not " +
                  tunnel_.server);
    } else if (!localSide()) {
      output_.err("cannot relay to the local URL " + tunnel_.url);
    } else {
      asio::co_spawn(io_, control(), asio::detached);
    }
    asio::co_spawn(io_, heartbeat(), asio::detached);
    if (tunnel_.statsInterval > 0) asio::co_spawn(io_, stats(), asio::detached);
    io_.run();
    return exitCode_.value_or(1);
  }

 private:
  // For "http" the local side comes from the tunnel's URL and can fail to parse; other protocols
  // use the host and port fields, with an empty host meaning loopback.
  bool localSide() {
    if (tunnel_.protocol == "http") return splitLocalURL(tunnel_.url, localHost_, localPort_);
    localHost_ = tunnel_.host.empty() ? "127.0.0.1" : tunnel_.host;
    localPort_ = std::to_string(tunnel_.port);
    return true;
  }

  // The code is stored before the stop because run() reads it as soon as io_.run() returns.
  // Stopping the context abandons the coroutines still waiting instead of letting them finish.
  void finish(int code) {
    exitCode_ = code;
    io_.stop();
  }

  awaitable<void> sleep(std::chrono::milliseconds delay) {
    asio::steady_timer timer(io_, delay);
    co_await timer.async_wait(kTuple);
  }

  // Each deadline is counted from the previous deadline, not from the current time, so slow writes
  // do not make the beat drift: beats fall due 2, 4, 6 seconds after the start. A failed write
  // means nobody reads the output any more, and that ends the whole engine with code 1.
  awaitable<void> heartbeat() {
    asio::steady_timer timer(io_, std::chrono::steady_clock::now());
    for (unsigned long n = 1;; ++n) {
      timer.expires_at(timer.expiry() + std::chrono::seconds(2));
      co_await timer.async_wait(kTuple);
      if (!output_.out("heartbeat " + std::to_string(n))) co_return finish(1);
    }
  }

  // Counters since the start, at the interval asked: open connections (and UDP peers), those
  // accepted, bytes from the public side to the local service and back.
  awaitable<void> stats() {
    asio::steady_timer timer(io_, std::chrono::steady_clock::now());
    for (;;) {
      timer.expires_at(timer.expiry() + std::chrono::seconds(tunnel_.statsInterval));
      co_await timer.async_wait(kTuple);
      if (!output_.out(statsLine(open_, accepted_, bytesIn_, bytesOut_))) co_return finish(1);
    }
  }

  // One open connection as the counters see it.
  struct counted {
    explicit counted(Engine& engine) : engine_(engine) {
      ++engine_.open_;
      ++engine_.accepted_;
    }
    ~counted() { --engine_.open_; }
    counted(const counted&) = delete;
    counted& operator=(const counted&) = delete;
    Engine& engine_;
  };

  // Connects to host:port, trying every address it resolves to.
  awaitable<boost::system::error_code> connect(tcp::socket& socket, const std::string& host,
                                               const std::string& port) {
    tcp::resolver resolver(io_);
    auto [resolveError, results] = co_await resolver.async_resolve(host, port, kTuple);
    if (resolveError) co_return resolveError;
    auto [connectError, endpoint] = co_await asio::async_connect(socket, results, kTuple);
    // Turns off Nagle's algorithm so that small writes go out at once instead of waiting for
    // earlier data to be acknowledged.
    if (!connectError) socket.set_option(tcp::no_delay(true));
    co_return connectError;
  }

  // Outer loop: one pass per control connection. A refusal is final and leaves through finish();
  // an unreachable server, a missing or unknown answer and a lost connection all set `reason` and
  // fall through to the wait at the bottom.
  awaitable<void> control() {
    const std::string& server = tunnel_.server;
    auto delay = std::chrono::milliseconds(1000);
    output_.err("connecting to " + server);
    for (;;) {
      // Declared inside the loop so that every attempt starts with a fresh socket; the old one
      // stays open through the wait and is closed when the pass ends.
      tcp::socket socket(io_);
      std::string reason;
      if (auto error = co_await connect(socket, serverHost_, serverPort_)) {
        reason = "cannot reach " + server + ": " + error.message();
      } else {
        const std::string greeting =
            "ENGINE " + tunnel_.protocol + " " + tunnel_.token + " " + tunnel_.name + "\n";
        // The write's result is not examined, because a broken connection also makes the following
        // readLine return nothing, which leads to a retry.
        co_await asio::async_write(socket, asio::buffer(greeting), kTuple);
        // Must live as long as the socket: bytes that arrive together with one line stay here for
        // the next readLine call.
        std::string buffer;
        std::optional<std::string> answer = co_await readLine(socket, buffer);
        if (answer && answer->rfind("REFUSED ", 0) == 0) {
          output_.err("refused by " + server + ": " + answer->substr(8));
          co_return finish(kRefusedExitCode);
        }
        if (answer && answer->rfind("OK ", 0) == 0) {
          output_.err("connected to " + server + "; public endpoint " + answer->substr(3));
          // A successful greeting resets the back-off, so a connection lost after hours of service
          // is retried after 1 second, whatever the earlier waits were.
          delay = std::chrono::milliseconds(1000);
          // Reads announcements until the connection fails. Streams are spawned detached, so a
          // slow one does not hold up the next OPEN, and those already running carry on when the
          // control connection is lost. Lines with another prefix are ignored.
          while (std::optional<std::string> line = co_await readLine(socket, buffer)) {
            if (line->rfind("OPEN ", 0) == 0)
              asio::co_spawn(io_, stream(line->substr(5)), asio::detached);
          }
          reason = "lost " + server;
        } else {
          reason = server + " did not answer";
        }
      }
      output_.err(reason + "; retrying in " + std::to_string(delay.count() / 1000) + " s");
      co_await sleep(delay);
      // Doubles the wait up to a ceiling: 1, 2, 4, 8, then 8 seconds again for as long as attempts
      // fail.
      delay = std::min(delay * 2, std::chrono::milliseconds(8000));
    }
  }

  // Returns the next line without its "\n" or "\r\n", or nothing on a read error, on end of
  // stream, or when kLineLimit bytes hold no newline. `n` counts through the newline, and more
  // bytes may already lie behind it, so exactly `n` are erased: with "OPEN a\nOPEN b\n" the first
  // call returns "OPEN a" and leaves "OPEN b\n".
  static awaitable<std::optional<std::string>> readLine(tcp::socket& socket, std::string& buffer) {
    auto [error, n] = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(buffer, relay::kLineLimit), '\n', kTuple);
    if (error) co_return std::nullopt;
    std::string line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    co_return line;
  }

  // One public connection or UDP peer: a data connection to the gateway and one to the local
  // service, relayed until both ends are done.
  awaitable<void> stream(std::string id) {
    tcp::socket up(io_);
    if (auto error = co_await connect(up, serverHost_, serverPort_)) co_return;
    const std::string greeting = "DATA " + tunnel_.token + " " + id + "\n";
    if (auto [error, n] = co_await asio::async_write(up, asio::buffer(greeting), kTuple); error)
      co_return;
    // Counted from here: the public side is there and reaches the engine.
    const bool counting = tunnel_.statsInterval > 0;
    std::optional<counted> count;
    if (counting) count.emplace(*this);
    if (tunnel_.protocol == "udp") co_return co_await datagrams(up);
    tcp::socket local(io_);
    if (auto error = co_await connect(local, localHost_, localPort_)) {
      output_.err("cannot reach the local service " + localHost_ + ":" + localPort_ + ": " +
                  error.message());
      co_return;  // closing `up` closes the public connection
    }
    if (!counting) co_return co_await relay::splice(up, local);
    using namespace asio::experimental::awaitable_operators;
    co_await (relay::pump(up, local, &bytesIn_) && relay::pump(local, up, &bytesOut_));
  }

  // Pairs the data connection with a UDP socket of its own, so replies from the local service find
  // their way back to the right peer.
  awaitable<void> datagrams(tcp::socket& up) {
    udp::resolver resolver(io_);
    auto [resolveError, results] = co_await resolver.async_resolve(localHost_, localPort_, kTuple);
    if (resolveError || results.empty()) {
      output_.err("cannot resolve the local service " + localHost_ + ": " + resolveError.message());
      co_return;
    }
    udp::socket local(io_);
    boost::system::error_code error;
    // Takes the first resolved address and no other: connecting a UDP socket exchanges no packets,
    // so it could not tell which address answers.
    const udp::endpoint target = *results.begin();
    local.open(target.protocol(), error);
    // Connecting fixes the destination for async_send and makes the system drop datagrams from
    // other senders. It is also what lets port-unreachable reports surface as errors on this
    // socket.
    if (!error) local.connect(target, error);
    if (error) {
      output_.err("cannot open a UDP socket to " + localHost_ + ":" + localPort_ + ": " +
                  error.message());
      co_return;
    }
    using namespace asio::experimental::awaitable_operators;
    // The first direction to finish cancels the other. Without this, fromLocal would keep waiting
    // for datagrams after the gateway had closed the stream.
    co_await (toLocal(up, local) || fromLocal(local, up));
  }

  awaitable<void> toLocal(tcp::socket& up, udp::socket& local) {
    std::string pending;
    while (std::optional<std::string> datagram = co_await relay::readFrame(up, pending)) {
      // A lost datagram is UDP's way.
      auto [error, sent] = co_await local.async_send(asio::buffer(*datagram), kTuple);
      if (!error) bytesIn_ += sent;
    }
  }

  awaitable<void> fromLocal(udp::socket& local, tcp::socket& up) {
    std::vector<char> buffer(relay::kMaxDatagram);
    for (;;) {
      auto [error, n] = co_await local.async_receive(asio::buffer(buffer), kTuple);
      // A port-unreachable report from an earlier datagram is no reason to stop.
      if (error == asio::error::connection_refused || error == asio::error::connection_reset)
        continue;
      if (error) co_return;
      const std::string framed = relay::frame(buffer.data(), n);
      if (auto [writeError, written] = co_await asio::async_write(up, asio::buffer(framed), kTuple);
          writeError)
        co_return;
      bytesOut_ += n;
    }
  }

  const Tunnel& tunnel_;
  const EngineOutput& output_;
  asio::io_context io_;
  std::string serverHost_, serverPort_, localHost_, localPort_;
  std::optional<int> exitCode_;
  // The stats line's counters; one thread runs io_, so plain numbers do.
  std::uint64_t open_ = 0, accepted_ = 0, bytesIn_ = 0, bytesOut_ = 0;
};

}  // namespace

bool splitServer(const std::string& server, std::string& host, std::string& port) {
  if (server.find("://") != std::string::npos) return false;
  return splitHostPort(server, host, port);
}

bool splitLocalURL(const std::string& url, std::string& host, std::string& port) {
  std::string_view rest = url;
  std::string defaultPort;
  if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
    defaultPort = "80";
  } else if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
    defaultPort = "443";
  } else {
    return false;
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const bool bracketed = !rest.empty() && rest.front() == '[';
  const std::size_t close = bracketed ? rest.find(']') : 0;
  if (bracketed && close == std::string_view::npos) return false;
  // The search starts at the closing bracket so that colons inside an IPv6 address are not taken
  // for a port separator. In "[::1]:3000" the bracket is at 4 and the colon found is at 5; in
  // "[::1]" none is found and the default port applies.
  const std::size_t colon = rest.find(':', close);
  if (colon == std::string_view::npos) {
    host = std::string(bracketed ? rest.substr(1, close - 1) : rest);
    port = defaultPort;
    return !host.empty();
  }
  return splitHostPort(rest, host, port);
}

// Blocks the calling thread until the engine finishes.
int serveTunnel(const Tunnel& tunnel, const EngineOutput& output) {
  Engine engine(tunnel, output);
  return engine.run();
}

}  // namespace orvane::devengine
