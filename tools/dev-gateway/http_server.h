// The loopback HTTP/1.1 server in front of a `Gateway`: one thread per connection, keep-alive,
// a Content-Length on every reply, and the delays and hangs that injected faults ask for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orvane::devgw {

class Gateway;

struct ServerOptions {
  std::uint16_t port = 0;     // 0 picks any free port
  bool log_requests = false;  // one line per answered request on stderr
};

class HttpServer {
 public:
  // `gateway` must outlive the server.
  HttpServer(Gateway& gateway, ServerOptions options);
  ~HttpServer();  // stops the server
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1 and starts accepting. Returns false with a message when it cannot listen.
  bool start(std::string& error);

  // The port actually bound; valid after a successful `start`.
  std::uint16_t port() const;

  // Stops accepting, ends every open connection (hanging ones included) and waits for the
  // connection threads. Safe to call more than once, from any thread but a connection's own.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devgw
