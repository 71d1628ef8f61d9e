// Outgoing HTTP(S) requests through the platform's own stack: WinHTTP (system TLS) on Windows,
// libcurl elsewhere.
//
// One call is one exchange: no redirects are followed (a 3xx is the final reply), the time limit
// covers everything from connecting to the end of the body, and proxies come from the standard
// environment variables (HTTPS_PROXY / https_proxy for https URLs, HTTP_PROXY / http_proxy for
// http URLs, NO_PROXY / no_proxy for exceptions); loopback targets are never proxied.
// No login is ever taken from a URL: one with a user name or password ("http://u:p@host/") is
// refused before anything is sent.
// Calls are independent and may run on several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

struct httpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;           // none: no body is sent
  std::chrono::milliseconds timeout{25000};  // the whole exchange
  size_t maxBody =
      4 << 20;  // buffered calls keep at most this many body bytes; the rest is not read
  // An IP address literal (no brackets) to connect to instead of looking the URL's host up; the
  // URL's host still names the server (Host header, TLS name). Such a request goes direct, never
  // through a proxy, and the system offers no login of its own (Windows' automatic logon is
  // off). On Windows an https request connects by the URL's name, since WinHTTP takes the TLS
  // name from the host it connects to, and its reply is refused unless the connection reached
  // this address.
  std::optional<std::string> connectTo;
};

struct httpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // buffered calls only

  // The first header of that name (compared without regard to case); empty when missing.
  std::string header(std::string_view name) const;
};

// What an exchange came to. Without `reply`, no reply arrived and `error` says why (refused,
// name not resolved, TLS, or "time limit reached before the reply's headers" in the platform's
// words). With `reply` and `error`, the headers arrived but reading the body failed (including
// the time limit running out while reading it). With `reply` alone, the exchange succeeded.
struct httpResult {
  std::optional<httpReply> reply;
  std::optional<Error> error;
};

// Sends the request and reads the body into reply.body, at most request.maxBody bytes.
httpResult httpSend(const httpRequest& request);

// Sends the request and hands the body over in pieces as it arrives (reply.body stays empty);
// onHeaders runs once first. Either callback may return an error to stop the exchange; that error
// is then the result's error. request.maxBody is ignored.
httpResult httpSendStreaming(const httpRequest& request,
                             const std::function<Status(const httpReply& headers)>& onHeaders,
                             const std::function<Status(std::string_view piece)>& onBody);

// The proxy URL to use for url under the current environment, or empty for a direct connection.
// Shared by both implementations.
std::string proxyForURL(std::string_view url);

}  // namespace orvane::platform
