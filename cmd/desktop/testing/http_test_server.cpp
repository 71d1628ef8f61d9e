/*
 * Runs an io_context on one background thread: each accepted socket becomes a connection object
 * that reads a single request, records it under a mutex, calls the test's handler and writes what
 * the answer's mode asks for. A connection stays alive through the shared pointer its pending
 * operation holds, so it goes away once nothing is pending. Handlers run on the server's thread,
 * while tests read the record from their own, which is why that list has a lock.
 */
#include "testing/http_test_server.h"

#include <array>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/mutex.h"
#include "base/strings.h"

namespace orvane::test_support {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Tells a header that is missing from one sent with an empty value; header() returns an empty
// string for both.
bool httpTestRequest::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return true;
  }
  return false;
}

std::string httpTestRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

struct httpTestServer::impl {
  explicit impl(handler h) : answer(std::move(h)) {}

  handler answer;
  net::io_context ioc;  // declared first: destroyed last, after everything that uses it
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  uint16_t port = 0;

  mutable Mutex mu;
  std::vector<httpTestRequest> received GUARDED_BY(mu);

  void accept();
};

namespace {

// Takes the length apart from the body so that the endless mode can announce more than it holds.
// Status 404 gives "HTTP/1.1 404 Not Found".
std::string head(const httpTestAnswer& a, uint64_t length) {
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " +
                    std::string(http::obsolete_reason(static_cast<http::status>(a.status))) +
                    "\r\n";
  for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  return out;
}

class connection : public std::enable_shared_from_this<connection> {
 public:
  connection(tcp::socket s, httpTestServer::impl* server)
      : socket_(std::move(s)), server_(server) {}

  void start() {
    // Beast's default limit for a request body is 1 MB; a larger upload would fail the read and
    // never be recorded.
    parser_.body_limit(64 * 1024 * 1024);
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->answer();
                     });
  }

 private:
  void answer() {
    const auto& req = parser_.get();
    httpTestRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), f.value());
    r.body = req.body();
    {
      // Recorded before the handler runs, so a client that has its reply can rely on the request
      // being in received(). The lock ends first, leaving the handler free to call received()
      // itself.
      MutexLock lock(server_->mu);
      server_->received.push_back(r);
    }
    answer_ = server_->answer(r);

    using mode = httpTestAnswer::mode;
    switch (answer_.how) {
      case mode::reply:
        write(head(answer_, answer_.body.size()) + answer_.body, true);
        break;
      case mode::silent:
        drain();
        break;
      case mode::stallInBody:
        // With a body of 10 bytes and stallAfter 4, the head announces 10 and 4 follow. substr
        // caps the count, so a larger stallAfter sends the whole body.
        write(head(answer_, answer_.body.size()) + answer_.body.substr(0, answer_.stallAfter),
              false);
        break;
      case mode::endless:
        write(head(answer_, uint64_t{1} << 40), false);
        break;
    }
  }

  // Sends out_, then either closes the sending side or, for the endless body, sends more.
  void write(std::string bytes, bool close) {
    // async_write only refers to the bytes, so they must live in a member until it completes. The
    // next write starts from the completion handler, which keeps out_ from being replaced while in
    // use.
    out_ = std::move(bytes);
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this(), close](beast::error_code ec, size_t) {
                       if (ec) return;
                       if (self->answer_.how == httpTestAnswer::mode::endless) {
                         self->write(std::string(64 * 1024, 'e'), false);
                         return;
                       }
                       if (close) {
                         beast::error_code ignored;
                         // Only the sending side closes. Reading on until the client leaves avoids
                         // a reset, which could discard a reply still on its way.
                         self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                       }
                       self->drain();
                     });
  }

  // Keeps the connection open until the client closes it (or the server stops).
  void drain() {
    socket_.async_read_some(net::buffer(sink_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) self->drain();
                            });
  }

  tcp::socket socket_;
  httpTestServer::impl* server_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  httpTestAnswer answer_;
  std::string out_;
  std::array<char, 4096> sink_{};
};

}  // namespace

void httpTestServer::impl::accept() {
  // Re-arms itself after each connection. start() merely queues a read, so a slow client does not
  // hold up the next accept.
  acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
    if (ec) return;
    std::make_shared<connection>(std::move(s), this)->start();
    accept();
  });
}

httpTestServer::httpTestServer(handler answer) : impl_(std::make_unique<impl>(std::move(answer))) {
  // Port 0 lets the system pick a free port, which is read back once bound.
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Must come before run(), which returns at once when the io_context has no work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

httpTestServer::~httpTestServer() {
  // stop() abandons pending operations, and join() waits for a handler still running, so impl is
  // not destroyed under it. The abandoned operations and their connections go with the io_context.
  impl_->ioc.stop();
  impl_->thread.join();
}

uint16_t httpTestServer::port() const { return impl_->port; }

std::string httpTestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<httpTestRequest> httpTestServer::received() const {
  MutexLock lock(impl_->mu);
  return impl_->received;
}

uint16_t closedPort() {
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace orvane::test_support
