/*
 * Accepts loopback connections and runs each one on its own thread, turning HTTP messages into
 * calls on the gateway. `start` binds the port and launches the accepting thread, whose handler
 * passes sockets to `spawn`. `serve` then loops over one connection: read the header, check
 * limits, read the body, ask `begin` for a plan, call `handle` if the plan has no reply, and
 * write. One mutex guards the connection tables and the stop flag. `stop` depends on its order:
 * flag, accept thread, sockets, then joining outside the lock.
 */
#include "http_server.h"

#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "gateway.h"

namespace orvane::devgw {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 16ull << 20;
// Engine uploads carry a whole executable, up to the client's download limit and a bit more.
constexpr std::uint64_t kUploadLimit = 160ull << 20;
constexpr const char* kServerName = "portwarren-orvane-dev-gateway";

Reply plainError(int status, const char* message) {
  Reply reply;
  reply.status = status;
  // The message goes in unescaped, so it must not contain a quote, a backslash or a control
  // character.
  reply.body = std::string(R"({"success":false,"error":")") + message + "\"}";
  return reply;
}

template <class Body>
void setHeaders(http::response<Body>& response, const Reply& reply, bool keepAlive) {
  response.set(http::field::server, kServerName);
  if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
  // `insert` adds a field where `set` would replace one, so a reply may carry the same header name
  // more than once.
  for (const Header& header : reply.headers) response.insert(header.name, header.value);
  response.keep_alive(keepAlive);
}

}  // namespace

struct HttpServer::Impl {
  // Connection threads call `begin` and `handle` with no lock held here, so the gateway has to do
  // its own locking.
  Gateway& gateway;
  ServerOptions options;
  // Must be declared before `acceptor`, which is built from it and has to be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  std::uint16_t boundPort = 0;

  std::mutex mu;
  std::condition_variable stopped;  // signalled when `stopping` becomes true
  bool stopping = false;
  bool started = false;
  // Ids are not reused, unlike descriptor numbers, so an entry in `finished` cannot be mistaken
  // for a newer connection.
  std::uint64_t nextConnection = 1;
  std::map<std::uint64_t, std::thread> threads;  // guarded by `mu`
  std::map<std::uint64_t, int> sockets;          // open connection sockets, guarded by `mu`
  std::vector<std::uint64_t> finished;           // threads that ended, to be joined

  Impl(Gateway& g, ServerOptions o) : gateway(g), options(o) {}

  void accept();
  void spawn(tcp::socket socket);
  void serve(tcp::socket& socket);
  bool waitUnlessStopping(std::chrono::milliseconds delay);
  bool writeReply(tcp::socket& socket, const Reply& reply, unsigned version, bool keepAlive);
  void reapLocked();
};

// Each completed accept queues the next one, which keeps `io.run` busy. Once `stop` closes the
// acceptor the handler returns without queueing, the context runs out of work and the accept
// thread ends.
void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) spawn(std::move(socket));
    accept();
  });
}

void HttpServer::Impl::reapLocked() {
  for (std::uint64_t id : finished) {
    auto it = threads.find(id);
    if (it != threads.end()) {
      it->second.join();  // the thread has left its last locked section; this returns at once
      threads.erase(it);
    }
  }
  finished.clear();
}

void HttpServer::Impl::spawn(tcp::socket socket) {
  std::lock_guard lock(mu);
  reapLocked();
  // Returning destroys `socket`, which closes the new connection.
  if (stopping) return;
  const std::uint64_t id = nextConnection++;
  sockets[id] = socket.native_handle();
  auto owned = std::make_unique<tcp::socket>(std::move(socket));
  // `mu` is still held while the thread is stored, so even a connection that ends at once cannot
  // report itself finished before its entry in `threads` exists.
  threads[id] = std::thread([this, id, owned = std::move(owned)]() mutable {
    serve(*owned);
    // Removing the entry and closing the socket share one locked section. `stop` takes the same
    // lock, so the descriptors it shuts down are still open and still belong to this server.
    std::lock_guard lock(mu);
    sockets.erase(id);
    owned.reset();  // closes the socket before anyone can reuse its descriptor number
    finished.push_back(id);
  });
}

// True when the whole delay has passed, false as soon as the server is stopping, so a long
// injected delay cannot hold up `stop`.
bool HttpServer::Impl::waitUnlessStopping(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu);
  return !stopped.wait_for(lock, delay, [this] { return stopping; });
}

bool HttpServer::Impl::writeReply(tcp::socket& socket, const Reply& reply, unsigned version,
                                  bool keepAlive) {
  beast::error_code ec;
  if (!reply.file_path.empty()) {
    http::response<http::file_body> response;
    response.body().open(reply.file_path.c_str(), beast::file_mode::scan, ec);
    if (!ec) {
      response.version(version);
      response.result(static_cast<unsigned>(reply.status));
      setHeaders(response, reply, keepAlive);
      response.prepare_payload();
      http::write(socket, response, ec);
      return !ec;
    }
    // The second call takes the string branch, since plainError sets no file path.
    return writeReply(socket, plainError(404, "engine file cannot be read"), version, keepAlive);
  }
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(reply.status));
  setHeaders(response, reply, keepAlive);
  response.body() = reply.body;
  response.prepare_payload();
  // Beast leaves Content-Length out where HTTP forbids a body (1xx, 204, 304); every other reply
  // carries it, an empty 302 included.
  http::write(socket, response, ec);
  return !ec;
}

void HttpServer::Impl::serve(tcp::socket& socket) {
  // Lives across requests because a read may already have taken in bytes of the next one; the
  // parser below is made anew for each message.
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The parser checks a Content-Length against its body limit while it reads the header, so the
    // larger limit of an upload must be in place before the header is read; other requests are
    // held to the smaller one below.
    parser.body_limit(kUploadLimit);
    http::read_header(socket, buffer, parser, ec);
    if (ec == http::error::header_limit) {
      // The header was not read to its end, so the reply uses version 11, Beast's form of
      // HTTP/1.1.
      writeReply(socket, plainError(431, "request header too large"), 11, false);
      return;
    }
    if (ec) return;
    const auto& head = parser.get();
    const bool upload = head.method() == http::verb::put && head.target() == "/_dev/engine";
    if (!upload) {
      // Exactly 16 MiB (16777216 bytes) passes and one byte more is refused. This comes before the
      // 100-continue answer, so a waiting client is turned away before it sends the body.
      if (parser.content_length() && *parser.content_length() > kBodyLimit) {
        writeReply(socket, plainError(413, "request body too large"), head.version(), false);
        return;
      }
      // A chunked body announces no length, so this limit is what stops it while it is being read.
      parser.body_limit(kBodyLimit);
    }
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      http::response<http::empty_body> goOn{http::status::continue_, head.version()};
      http::write(socket, goOn, ec);
      if (ec) return;
    }
    http::read(socket, buffer, parser, ec);
    if (ec == http::error::body_limit) {
      writeReply(socket, plainError(413, "request body too large"), head.version(), false);
      return;
    }
    if (ec) return;

    const auto& message = parser.get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    request.body = message.body();
    const bool keepAlive = message.keep_alive();
    const unsigned version = message.version();

    const Plan plan = gateway.begin(request);
    // The delay comes before the hang, the planned reply and `handle`, so a delayed request
    // changes nothing in `handle` until the wait is over.
    if (plan.delay.count() > 0 && !waitUnlessStopping(plan.delay)) return;
    if (plan.hang) {
      // Hold the connection without answering; whatever the peer still sends is dropped. The
      // read ends when the peer gives up or `stop` shuts the socket down.
      char sink[4096];
      while (!ec) socket.read_some(asio::buffer(sink), ec);
      return;
    }
    Reply reply = plan.reply ? *plan.reply : gateway.handle(request);
    if (plan.content_type) reply.content_type = *plan.content_type;
    // Written before the reply is sent, so a line here does not prove delivery. Hanging requests
    // leave no line.
    if (options.log_requests) {
      std::fprintf(stderr, "[dev-gateway] %s %s -> %d\n", request.method.c_str(),
                   request.target.c_str(), reply.status);
    }
    if (!writeReply(socket, reply, version, keepAlive) || !keepAlive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

HttpServer::HttpServer(Gateway& gateway, ServerOptions options)
    : impl_(std::make_unique<Impl>(gateway, options)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string& error) {
  Impl& s = *impl_;
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(s.options.port) + ": " + ec.message();
    return false;
  }
  // Asks the socket, because a configured port of 0 is replaced by the one the system picked.
  s.boundPort = s.acceptor.local_endpoint().port();
  // The first accept must be queued before the thread starts, or `io.run` would find no work and
  // return at once.
  s.accept();
  s.started = true;
  s.acceptThread = std::thread([&s] { s.io.run(); });
  return true;
}

std::uint16_t HttpServer::port() const { return impl_->boundPort; }

void HttpServer::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopping) return;
    s.stopping = true;
  }
  s.stopped.notify_all();
  if (s.started) {
    // The close is posted so that it runs on the accept thread, which is the one using the
    // acceptor.
    asio::post(s.io, [&s] {
      beast::error_code ignored;
      s.acceptor.close(ignored);
    });
    // After this join no further connection can be spawned, so the tables read below are complete.
    s.acceptThread.join();
  }
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard lock(s.mu);
    // Wakes every blocked read and write; each connection thread then ends on its own.
    for (const auto& [id, fd] : s.sockets) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because each one needs `mu` to
    // finish; joining under it would deadlock.
    threads.swap(s.threads);
    s.finished.clear();
  }
  for (auto& [id, thread] : threads) thread.join();
}

}  // namespace orvane::devgw
