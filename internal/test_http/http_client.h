// A small HTTP/1.1 client for tests, to 127.0.0.1. sendHTTP sends exactly the headers it is
// given, so tests can forge Host and Origin values; sendRawHTTP sends any bytes at all; an
// httpConnection keeps one connection open across requests, as a browser would.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::test_support {

struct httpReply {
  int status = 0;  // 0 when no reply arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // transport error text, when status is 0

  // The first header of that name, compared without regard to case; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct httpCall {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host included by sendHTTP's caller
  std::string body;
  std::string bearer;  // sent as "Authorization: Bearer ..." when not empty
  std::chrono::milliseconds timeout{10000};
};

// One request on a connection of its own, with "Connection: close" added and a Content-Length
// when there is a body or the method is POST.
httpReply sendHTTP(uint16_t port, const httpCall& call);

// Sends the bytes exactly as given (any request line, repeated headers, a body shorter than
// announced) while reading one reply at the same time. A write cut short because the server
// answered and closed first is not an error when the reply arrived.
httpReply sendRawHTTP(uint16_t port, const std::string& bytes,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// One keep-alive connection to 127.0.0.1, for servers that promise a Content-Length on every
// reply. A request that gets no reply in time leaves the connection open.
class httpConnection {
 public:
  explicit httpConnection(uint16_t port);
  ~httpConnection();
  httpConnection(const httpConnection&) = delete;
  httpConnection& operator=(const httpConnection&) = delete;

  bool connected() const;

  // Sends the request with "Host: 127.0.0.1:<port>" before its headers and a Content-Length
  // when there is a body or the method is POST or PUT, then reads one reply. Status 0 with the
  // error text when the reply does not arrive in full within call.timeout, is malformed or has no
  // Content-Length, or the connection fails.
  httpReply exchange(const httpCall& call);

  // Sends the bytes exactly as given (part of a request, or several) and reads one reply; a
  // "100 Continue" counts as one. Status 0 with the error text when none arrives in time.
  httpReply exchangeRaw(const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  // True when the server closes the connection within `timeout`; what it sends meanwhile is
  // read and dropped.
  bool closedByPeer(std::chrono::milliseconds timeout);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  uint16_t port_;
};

// Holds a listening socket on 127.0.0.1 so that nobody else can bind its port.
class portHolder {
 public:
  portHolder();
  ~portHolder();
  uint16_t port() const { return port_; }

 private:
  struct impl;
  impl* impl_;
  uint16_t port_ = 0;
};

}  // namespace orvane::test_support
