#include "testing/http_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/strings.h"

namespace orvane::test_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::string httpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

namespace {

// The reply the parser read, or the error that ended the exchange.
httpReply replyOf(const beast::error_code& result, http::response_parser<http::string_body>& parser) {
  httpReply reply;
  if (result) {
    reply.error = result.message();
    return reply;
  }
  auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& f : res) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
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
  for (const auto& [k, v] : call.headers) req.insert(k, v);
  req.set(http::field::connection, "close");
  if (!call.body.empty() || call.method == "POST") {
    req.body() = call.body;
    req.prepare_payload();
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code result;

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
      http::async_read(stream, buffer, parser, [&](beast::error_code ec3, size_t) { result = ec3; });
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
  beast::error_code result = net::error::timed_out;

  stream.expires_after(timeout);
  net::ip::tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  stream.async_connect(ep, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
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

}  // namespace orvane::test_support

namespace orvane::test_support {

struct portHolder::impl {
  net::io_context ioc;
  net::ip::tcp::acceptor acceptor{ioc};
};

portHolder::portHolder() : impl_(new impl) {
  net::ip::tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
}

portHolder::~portHolder() { delete impl_; }

}  // namespace orvane::test_support
