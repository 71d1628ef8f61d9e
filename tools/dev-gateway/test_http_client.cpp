/*
 * Sends one HTTP/1.1 request over a blocking loopback socket and parses the reply out of a byte
 * buffer that belongs to the connection. An exchange writes the whole request, then calls readMore
 * until the blank line ending the headers is buffered, and again until Content-Length bytes of
 * body are there. One deadline covers both waits. Bytes past the body stay buffered for the next
 * exchange on the same connection, so replies are consumed strictly in order.
 */
#include "test_http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvane::devgw::test_client {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string TestReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return {};
}

// Tells an absent header from one with an empty value, which header() returns alike.
bool TestReply::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return lower(h.first) == lower(name); });
}

nlohmann::json TestReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

TestConnection::TestConnection(std::uint16_t port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // Marks the connection as failed, so connected() is false, exchange() gives up at once and the
    // destructor does not close the descriptor again.
    fd_ = -1;
  }
}

TestConnection::~TestConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Appends at most one recv to buffer_. Timeout, socket error and end of stream all return false.
bool TestConnection::readMore(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Must come before poll, which would wait without limit on a negative timeout.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<TestReply> TestConnection::exchange(const TestRequest& request,
                                                  std::chrono::milliseconds timeout) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string raw = request.method + " " + request.target + " HTTP/1.1\r\n";
  raw += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const auto& [name, value] : request.headers) raw += name + ": " + value + "\r\n";
  if (!request.bearer.empty()) raw += "Authorization: Bearer " + request.bearer + "\r\n";
  // A POST or PUT with no body still announces "Content-Length: 0".
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    raw += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  raw += "\r\n" + request.body;
  for (std::size_t sent = 0; sent < raw.size();) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(n);
  }

  std::size_t headerEnd;
  while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(deadline)) return std::nullopt;
  }
  TestReply reply;
  const std::string head = buffer_.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code occupies offsets 9 to 11, so a usable status line has at least
  // 12 characters.
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return std::nullopt;
  reply.status = std::stoi(statusLine.substr(9, 3));
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    // The last header has no line break after it, since head stops before the blank line; npos
    // here takes the rest of head and ends the loop.
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                             : lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  if (!reply.hasHeader("Content-Length")) return std::nullopt;
  const std::size_t length = std::stoull(reply.header("Content-Length"));
  // Drops the headers and their four-byte terminator, so that buffer_ starts at the body and its
  // size can be compared with length.
  buffer_.erase(0, headerEnd + 4);
  while (buffer_.size() < length) {
    if (!readMore(deadline)) return std::nullopt;
  }
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

bool TestConnection::closedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits in slices of 50 ms so the deadline is rechecked. Data that arrives is read and thrown
    // away, not added to buffer_; only end of stream or a socket error counts as closed.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char chunk[4096];
      if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
    }
  }
  return false;
}

std::optional<TestReply> send(std::uint16_t port, const TestRequest& request,
                              std::chrono::milliseconds timeout) {
  TestConnection connection(port);
  return connection.exchange(request, timeout);
}

}  // namespace orvane::devgw::test_client
