// Transport-neutral HTTP request and response. The loopback server fills a request from the
// wire and sends what the handler recorded; the window builds requests in memory and reads the
// recorder directly.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

struct request {
  std::string method;
  std::string path;  // decoded URL path, without the query
  // The host and port of an absolute-form target ("GET http://host:port/path"), which stands
  // in for the Host header; nullopt for the usual "/path" form and for in-process requests.
  std::optional<std::string> targetAuthority;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool bodyTooLarge = false;  // the body went past the server's limit and was not kept

  // The first header with that name (compared without regard to case); empty when missing.
  std::string header(std::string_view name) const;
  // How many headers have that name (compared without regard to case).
  size_t headerCount(std::string_view name) const;
};

struct responseRecorder {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces a header of that name (compared without regard to case).
  void setHeader(std::string_view name, std::string value);
  std::string header(std::string_view name) const;
};

using handler = std::function<void(responseRecorder&, const request&)>;

// What a check of a request's header decides: refused (the refusal is recorded), or admitted,
// with the control key verified or without it (a path that needs no key).
enum class admission { refused, admitted, admittedWithKey };
using headerCheck = std::function<admission(responseRecorder&, const request&)>;

// The plain-text error reply: the message and a newline, text/plain, nosniff.
void writePlainError(responseRecorder& w, int status, std::string_view message);

}  // namespace orvane
