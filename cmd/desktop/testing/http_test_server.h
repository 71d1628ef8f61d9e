// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests. It records every request it
// reads and answers each one the way the test's handler says, including answers that misbehave
// on purpose (never answering, stalling in the middle of the body, a body without end). It also
// serves as a forward proxy: a proxied request simply arrives with an absolute URL as target.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::test_support {

struct httpTestRequest {
  std::string method;
  std::string target;  // as on the request line: "/x?y", or "http://host/x" through a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  bool hasHeader(std::string_view name) const;
  // The first header of that name (any case); empty when missing.
  std::string header(std::string_view name) const;
};

struct httpTestAnswer {
  enum class mode {
    reply,        // status, headers, then the whole body
    silent,       // read the request, never answer
    stallInBody,  // status and headers announcing body.size() bytes, then only the first
                  // stallAfter bytes, then nothing
    endless,      // status and headers announcing a huge body, then data until the client leaves
  };
  mode how = mode::reply;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  size_t stallAfter = 0;
};

class httpTestServer {
 public:
  using handler = std::function<httpTestAnswer(const httpTestRequest&)>;

  // Listens on 127.0.0.1 at a free port; requests are answered on a thread of the server's own.
  explicit httpTestServer(handler answer);
  // Closes the listener and every open connection.
  ~httpTestServer();
  httpTestServer(const httpTestServer&) = delete;
  httpTestServer& operator=(const httpTestServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path) const;
  // Every request read so far, oldest first.
  std::vector<httpTestRequest> received() const;

  struct impl;  // the server's state, shared with its connections in the .cpp

 private:
  std::unique_ptr<impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
uint16_t closedPort();

}  // namespace orvane::test_support
