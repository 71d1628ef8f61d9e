// Local services that a tunnel relays to, and the clients that send traffic through a tunnel's
// public side: what the end-to-end traffic tests and the relay benchmark need.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::test_support {

// On 127.0.0.1, on a thread of their own, ended with the object: a TCP echo service (each
// direction closes when the peer's does), a UDP echo service, and an HTTP service answering
// every request with 200 and the body "<method> <target> host=<Host header>".
class localServices {
 public:
  localServices();
  ~localServices();
  localServices(const localServices&) = delete;
  localServices& operator=(const localServices&) = delete;

  uint16_t tcpPort() const;
  uint16_t udpPort() const;
  uint16_t httpPort() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

inline constexpr std::chrono::milliseconds kTrafficLimit{20000};

// Sends `data` to 127.0.0.1:port, closes the sending half and reads until the peer closes.
// Returns what came back; an error text in `error` when connecting or the exchange failed.
std::string tcpExchange(uint16_t port, const std::string& data, std::string& error,
                        std::chrono::milliseconds limit = kTrafficLimit);

// One TCP connection to 127.0.0.1:port kept open while the object lives (to be counted as open).
class heldConnection {
 public:
  explicit heldConnection(uint16_t port, std::chrono::milliseconds limit = kTrafficLimit);
  ~heldConnection();
  heldConnection(const heldConnection&) = delete;
  heldConnection& operator=(const heldConnection&) = delete;

  bool connected() const;
  // Sends `data` and reads as many bytes back; what came within `limit`.
  std::string echo(const std::string& data, std::chrono::milliseconds limit = kTrafficLimit);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Sends one datagram and waits for one back; empty when none came within `limit`.
std::string udpExchange(uint16_t port, const std::string& datagram,
                        std::chrono::milliseconds limit);

// One HTTP/1.1 GET with the Host header given; the whole answer (status line, head and body).
std::string httpGet(uint16_t port, const std::string& host, const std::string& target,
                    std::string& error);

// True when 127.0.0.1:port refuses a TCP connection.
bool tcpRefused(uint16_t port);

// `connections` connections at once, each sending `bytes` bytes of its own pattern while reading
// the echo, every byte checked. Empty when all came back intact; otherwise what went wrong.
std::string checkedEchoStreams(uint16_t port, int connections, size_t bytes,
                               std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace orvane::test_support
