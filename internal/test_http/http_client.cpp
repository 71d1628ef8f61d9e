#include "test_http/http_client.h"

#include <algorithm>
#include <optional>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orvane::test_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Folds only ASCII letters, so the result does not depend on the locale. The sizes are compared
// first because this form of std::equal reads as many characters of b as a has.
bool sameName(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string httpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  // An absent header and one with an empty value look the same here; hasHeader tells them apart.
  return {};
}

bool httpReply::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return sameName(h.first, name); });
}

// The last argument turns parse exceptions off, which is what makes a malformed body come back as
// a discarded value.
nlohmann::json httpReply::json() const { return nlohmann::json::parse(body, nullptr, false); }

namespace {

// The reply the parser read, or the error that ended the exchange.
httpReply replyOf(const beast::error_code& result,
                  http::response_parser<http::string_body>& parser) {
  httpReply reply;
  // After an error the status stays 0 even if the parser had already read a status line, so a
  // cut-off reply is not mistaken for a complete one.
  if (result) {
    reply.error = result.message();
    return reply;
  }
  auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  // Repeated headers stay separate entries, in the order the parser holds them.
  for (const auto& f : res)
    reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  reply.body = res.body();
  return reply;
}

}  // namespace

httpReply sendHTTP(uint16_t port, const httpCall& call) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  http::request<http::string_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  // insert adds a field even when the name is already there, so a caller can send the same header
  // twice. The set call for Connection below instead replaces what the caller gave.
  for (const auto& [k, v] : call.headers) req.insert(k, v);
  if (!call.bearer.empty()) req.insert(http::field::authorization, "Bearer " + call.bearer);
  req.set(http::field::connection, "close");
  // An empty POST goes through prepare_payload as well, which gives it "Content-Length: 0".
  if (!call.body.empty() || call.method == "POST") {
    req.body() = call.body;
    req.prepare_payload();
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code result;

  // Set once and not renewed, so connecting, writing and reading share a single time limit.
  stream.expires_after(call.timeout);
  net::ip::tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  stream.async_connect(ep, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    http::async_write(stream, req, [&](beast::error_code ec2, size_t) {
      if (ec2) {
        result = ec2;
        return;
      }
      http::async_read(stream, buffer, parser,
                       [&](beast::error_code ec3, size_t) { result = ec3; });
    });
  });
  ioc.run();
  return replyOf(result, parser);
}

httpReply sendRawHTTP(uint16_t port, const std::string& bytes, std::chrono::milliseconds timeout) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // Stands until a handler stores the real outcome.
  beast::error_code result = net::error::timed_out;

  stream.expires_after(timeout);
  net::ip::tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  stream.async_connect(ep, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    // Started together with the read, because a server may answer before it has taken all the
    // bytes, or wait for bytes that never come. The write's own error is dropped: the read decides
    // the result.
    net::async_write(stream, net::buffer(bytes), [](beast::error_code, size_t) {});
    http::async_read(stream, buffer, parser, [&](beast::error_code ec2, size_t) {
      result = ec2;
      beast::error_code ignored;
      stream.socket().close(ignored);  // ends a write still in progress
    });
  });
  ioc.run();
  return replyOf(result, parser);
}

// The connection's operations run on its own io_context, one at a time; an operation that does
// not end in time is cancelled, which leaves the socket open.
struct httpConnection::impl {
  // Declared before the socket, which is built on it and must be destroyed first.
  net::io_context ioc;
  net::ip::tcp::socket socket{ioc};
  // Kept between exchanges, since a read may take in bytes beyond the end of the current reply and
  // the next read has to start with them.
  beast::flat_buffer buffer;

  // Runs the operations started on ioc for at most `limit`; false (with them cancelled and their
  // handlers run) when they had not ended by then.
  bool runFor(std::chrono::milliseconds limit) {
    // A context that has run out of work stays stopped, and without a restart run_for would return
    // at once.
    ioc.restart();
    ioc.run_for(limit);
    if (ioc.stopped()) return true;
    beast::error_code ignored;
    socket.cancel(ignored);
    ioc.restart();
    // Lets the cancelled handlers finish now, while the local variables they refer to still exist.
    ioc.run();
    return false;
  }
};

httpConnection::httpConnection(uint16_t port) : impl_(std::make_unique<impl>()), port_(port) {
  beast::error_code ec;
  impl_->socket.connect(net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  // A failed connect can leave the socket open, and connected() goes by that alone.
  if (ec) impl_->socket.close(ec);
}

// Defined here because unique_ptr needs the complete impl type to delete it.
httpConnection::~httpConnection() = default;

// Tells whether this side holds an open socket; a close by the server does not change it.
bool httpConnection::connected() const { return impl_->socket.is_open(); }

httpReply httpConnection::exchange(const httpCall& call) {
  httpReply failed;
  if (!connected()) {
    failed.error = "not connected";
    return failed;
  }
  http::request<http::string_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  req.insert(http::field::host, "127.0.0.1:" + std::to_string(port_));
  for (const auto& [k, v] : call.headers) req.insert(k, v);
  if (!call.bearer.empty()) req.insert(http::field::authorization, "Bearer " + call.bearer);
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT") {
    req.body() = call.body;
    req.prepare_payload();
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code result = net::error::timed_out;
  http::async_write(impl_->socket, req, [&](beast::error_code ec, size_t) {
    if (ec) {
      result = ec;
      return;
    }
    http::async_read(impl_->socket, impl_->buffer, parser,
                     [&](beast::error_code ec2, size_t) { result = ec2; });
  });
  // Cancelled operations report that they were aborted, so the timeout is put in place of that
  // error.
  if (!impl_->runFor(call.timeout)) result = net::error::timed_out;
  httpReply reply = replyOf(result, parser);
  // The status test lets a failed exchange keep its own error text.
  if (reply.status != 0 && !reply.hasHeader("Content-Length")) {
    failed.error = "a reply without Content-Length";
    return failed;
  }
  return reply;
}

httpReply httpConnection::exchangeRaw(const std::string& bytes, std::chrono::milliseconds timeout) {
  httpReply failed;
  if (!connected()) {
    failed.error = "not connected";
    return failed;
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code result = net::error::timed_out;
  net::async_write(impl_->socket, net::buffer(bytes), [&](beast::error_code ec, size_t) {
    if (ec) {
      result = ec;
      return;
    }
    http::async_read(impl_->socket, impl_->buffer, parser,
                     [&](beast::error_code ec2, size_t) { result = ec2; });
  });
  if (!impl_->runFor(timeout)) result = net::error::timed_out;
  return replyOf(result, parser);
}

bool httpConnection::closedByPeer(std::chrono::milliseconds timeout) {
  if (!connected()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  for (;;) {
    // Worked out again for each read, so a server that keeps sending cannot stretch the wait: with
    // a limit of 1000 ms and data after 300 ms, the next read gets about 700 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::optional<beast::error_code> result;
    impl_->socket.async_read_some(net::buffer(chunk),
                                  [&](beast::error_code ec, size_t) { result = ec; });
    if (!impl_->runFor(left)) return false;
    // A read that brought data has no error, and the loop goes on to the next one.
    if (result && *result) return true;  // end of stream, or the connection reset
  }
}

struct portHolder::impl {
  net::io_context ioc;
  net::ip::tcp::acceptor acceptor{ioc};
};

// Binding to port 0 makes the system pick a free port, so the number can only be read back after
// the bind. Nothing is ever accepted; the open listening socket is what keeps the port taken until
// the destructor.
portHolder::portHolder() : impl_(new impl) {
  net::ip::tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
}

portHolder::~portHolder() { delete impl_; }

}  // namespace orvane::test_support
