// A small HTTP/1.1 client for tests: sends exactly the headers it is given, so tests can forge
// Host and Origin values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test_support {

struct httpReply {
  int status = 0;  // 0 when no reply arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // transport error text, when status is 0

  std::string header(const std::string& name) const;
};

struct httpCall {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host included by the caller
  std::string body;
  std::chrono::milliseconds timeout{10000};
};

httpReply sendHTTP(uint16_t port, const httpCall& call);

// Sends the bytes exactly as given (any request line, repeated headers, a body shorter than
// announced) while reading one reply at the same time. A write cut short because the server
// answered and closed first is not an error when the reply arrived.
httpReply sendRawHTTP(uint16_t port, const std::string& bytes,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace orvane::test_support

namespace orvane::test_support {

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
