// A deliberately small HTTP/1.1 client for the development gateway's tests: plain sockets, one
// request at a time, replies framed by Content-Length only (a reply without it is a failure, since
// the gateway promises one on every reply).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::devgw::test_client {

struct TestReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name, compared without regard to case; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The body as JSON; discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct TestRequest {
  std::string method = "GET";
  std::string target = "/";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bearer;  // sent as "Authorization: Bearer ..." when not empty
};

// One keep-alive connection to 127.0.0.1.
class TestConnection {
 public:
  explicit TestConnection(std::uint16_t port);
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends the request and reads one reply. nullopt when the reply does not arrive in full within
  // `timeout`, is malformed or has no Content-Length, or the connection fails.
  std::optional<TestReply> exchange(const TestRequest& request,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // True when the server closes the connection within `timeout`.
  bool closedByPeer(std::chrono::milliseconds timeout);

 private:
  bool readMore(std::chrono::steady_clock::time_point deadline);

  std::uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection.
std::optional<TestReply> send(std::uint16_t port, const TestRequest& request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace orvane::devgw::test_client
