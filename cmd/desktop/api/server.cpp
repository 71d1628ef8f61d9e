#include "api/server.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "base/mutex.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "platform/net.h"

namespace orvane {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kReadHeaderTimeout = 10s;
constexpr auto kIdleTimeout = 60s;
constexpr auto kBodyTimeout = 60s;
constexpr auto kWriteTimeout = 60s;
constexpr uint32_t kMaxHeaderBytes = 64 * 1024;
constexpr auto kDrainTimeout = 2s;
constexpr size_t kMaxDrainBytes = 8 << 20;
constexpr size_t kDrainReadBytes = 16 * 1024;
constexpr size_t kIdleReadBytes = 4096;
// I/O threads. One serves best: the state document, the common request, is built under the
// application lock anyway, and a second thread only adds contention for it (measured with
// bench/api_load.sh).
constexpr int kIOThreads = 1;

// A request target split into its parts: the authority of an absolute-form target ("http://"
// host and port, which then stands for the Host header) and the decoded path without the query.
struct requestTarget {
  std::optional<std::string> authority;
  std::string path;
};

// Origin form ("/path?query") or absolute form with the http scheme; nullopt for any other form
// ("*", "host:port", other schemes) and for malformed percent escapes.
std::optional<requestTarget> parseTarget(std::string_view target) {
  requestTarget out;
  constexpr std::string_view kScheme = "http://";
  if (target.size() >= kScheme.size() &&
      beast::iequals(target.substr(0, kScheme.size()), kScheme)) {
    target.remove_prefix(kScheme.size());
    size_t end = target.find_first_of("/?");
    out.authority = std::string(target.substr(0, end));
    target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
    if (target[0] == '?') target = "/";
  } else if (target.empty() || target[0] != '/') {
    return std::nullopt;
  }
  target = target.substr(0, target.find('?'));
  std::optional<std::string> path = percentDecode(target, malformedEscape::refuse);
  if (!path) return std::nullopt;
  out.path = std::move(*path);
  return out;
}

class session;
using sessionList = std::list<session*>;

struct shared {
  net::io_context ioc{kIOThreads};
  serverLimits limits;
  headerCheck admit;
  handler h;
  std::function<bool(const request&)> runsInline;

  // The connections being served (at most limits.maxConnections), each list oldest first: a
  // connection is in `unkeyed` from its acceptance until it presents the key, then in `keyed`.
  // A connection past the cap takes the place of the oldest unkeyed one, so connections that
  // never present the key cannot keep the one that does out. The lock nests with nothing; a
  // session leaves on whichever thread drops its last reference (a request's task, too).
  Mutex mu;
  sessionList unkeyed GUARDED_BY(mu);
  sessionList keyed GUARDED_BY(mu);

  // Gives s a place. At the cap the oldest unkeyed connection loses its place first and is
  // returned, for the caller to close on its own executor (null when the one evicted was already
  // ending); false, and nothing changed, when every place is held by a keyed connection.
  bool enter(session& s, std::shared_ptr<session>& evicted) EXCLUDES(mu);
  // s has presented the key: it keeps its place from now on.
  void presentedKey(session& s) EXCLUDES(mu);
  // s ends (or was never let in).
  void leave(session& s) EXCLUDES(mu);
};

class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, std::shared_ptr<shared> s)
      : stream_(std::move(socket)), shared_(std::move(s)) {}
  ~session() { shared_->leave(*this); }

  void start() { readHeader(); }

  // Ends the connection at once, whatever it is doing: it has lost its place to a newer one.
  // Called through the connection's own executor.
  void evict() { close(); }

  auto executor() { return stream_.get_executor(); }

 private:
  void waitForNextRequest() {
    if (buffer_.size() > 0) return readHeader();  // the next request is already here
    // What the last request needed is not kept while the connection waits.
    buffer_.shrink_to_fit();
    // A connection without the key waits no longer than its header may take (readHeader).
    if (!keyed_) return readHeader();
    stream_.expires_after(kIdleTimeout);
    stream_.async_read_some(buffer_.prepare(kIdleReadBytes),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // The body limit applies to the body: the parser would otherwise fail on a large
    // Content-Length while the header is read, and the client would get no reply at all.
    parser_->body_limit(boost::none);
    stream_.expires_after(keyed_ ? kReadHeaderTimeout
                                 : std::min<std::chrono::milliseconds>(
                                       kReadHeaderTimeout, shared_->limits.unkeyedIdle));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->close();
                              self->afterHeader();
                            });
  }

  // Decides from the header alone; the body is read, and "100 Continue" sent, only for a request
  // that presented the key and needs its body.
  void afterHeader() {
    auto& msg = parser_->get();
    keepAlive_ = msg.keep_alive();
    version_ = msg.version();
    auto target = parseTarget(msg.target());
    if (!target) {
      keepAlive_ = false;
      responseRecorder rec;
      rec.status = 400;
      rec.setHeader("Content-Type", "text/plain; charset=utf-8");
      rec.body = "400 Bad Request";
      return write(std::move(rec));
    }
    request_ = request{};
    request_.method = std::string(msg.method_string());
    request_.path = std::move(target->path);
    request_.targetAuthority = std::move(target->authority);
    for (const auto& f : msg)
      request_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    // Declared too large: never read (and no "100 Continue" for it).
    auto length = parser_->content_length();
    request_.bodyTooLarge = length && *length > kMaxRequestBody;

    responseRecorder refusal;
    admission verdict = shared_->admit(refusal, request_);
    if (verdict == admission::refused) {
      keepAlive_ = false;
      return write(std::move(refusal));
    }
    if (verdict == admission::admittedWithKey && !keyed_) {
      keyed_ = true;
      shared_->presentedKey(*this);
    }
    if (parser_->is_done()) return handle();  // no body
    if (verdict != admission::admittedWithKey || request_.bodyTooLarge) {
      // The body stays unread, so the connection cannot carry another request.
      keepAlive_ = false;
      return handle();
    }
    parser_->body_limit(kMaxRequestBody);
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                     msg.version());
      stream_.expires_after(kWriteTimeout);
      http::async_write(stream_, *cont,
                        [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    stream_.expires_after(kBodyTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec == http::error::body_limit) {
                         self->request_.bodyTooLarge = true;
                         self->keepAlive_ = false;
                         return self->handle();
                       }
                       if (ec) return self->close();
                       self->request_.body = std::move(self->parser_->get().body());
                       self->handle();
                     });
  }

  void handle() {
    stream_.expires_never();
    request req = std::move(request_);
    parser_.reset();  // the header as read, and whatever of a body past the limit
    if (shared_->runsInline && shared_->runsInline(req)) {
      responseRecorder rec;
      shared_->h(rec, req);
      return write(std::move(rec));
    }
    // Other handlers may block (gateway requests, processes, disk), so each runs as a task of
    // its own.
    runTask([self = shared_from_this(), req = std::move(req)]() mutable {
      responseRecorder rec;
      self->shared_->h(rec, req);
      req = request{};  // not kept until the reply is written
      net::post(self->stream_.get_executor(),
                [self, rec = std::move(rec)]() mutable { self->write(std::move(rec)); });
    });
  }

  void write(responseRecorder rec) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version_);
    res->result(static_cast<unsigned>(rec.status));
    for (auto& [k, v] : rec.headers) res->set(k, v);
    res->body() = std::move(rec.body);
    res->keep_alive(keepAlive_);
    if (rec.status != 204 && rec.status != 304 && rec.status >= 200) res->prepare_payload();
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t) {
                        if (ec) return self->close();
                        if (!self->keepAlive_) return self->closeAfterDrain();
                        self->waitForNextRequest();
                      });
  }

  // Closes a connection whose request may not have been read to its end (a refused request, a
  // body past the limit or one left unread). Closing at once with unread data would reset the
  // connection, and the client could lose the reply it has not read yet; so stop sending, and
  // discard what still arrives for a short while first.
  void closeAfterDrain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    parser_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    drained_ = 0;
    stream_.expires_after(kDrainTimeout);
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(kDrainReadBytes),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kMaxDrainBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  std::shared_ptr<shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  request request_;     // the request being read
  bool keyed_ = false;  // a request of this connection presented the control key
  bool keepAlive_ = false;
  unsigned version_ = 11;
  size_t drained_ = 0;

  // Where the connection stands in shared's lists, under shared::mu (which the analysis cannot
  // name from here).
  friend struct shared;
  bool placed_ = false;
  bool keyedPlace_ = false;
  sessionList::iterator place_;
};

bool shared::enter(session& s, std::shared_ptr<session>& evicted) {
  MutexLock lock(mu);
  if (unkeyed.size() + keyed.size() >= limits.maxConnections) {
    if (unkeyed.empty()) return false;
    session* oldest = unkeyed.front();
    unkeyed.pop_front();
    oldest->placed_ = false;
    // Null when its last reference is being dropped right now: it is ending anyway.
    evicted = oldest->weak_from_this().lock();
  }
  s.place_ = unkeyed.insert(unkeyed.end(), &s);
  s.placed_ = true;
  s.keyedPlace_ = false;
  return true;
}

void shared::presentedKey(session& s) {
  MutexLock lock(mu);
  if (!s.placed_ || s.keyedPlace_) return;  // evicted just now: it is being closed
  keyed.splice(keyed.end(), unkeyed, s.place_);
  s.keyedPlace_ = true;
}

void shared::leave(session& s) {
  MutexLock lock(mu);
  if (!s.placed_) return;
  (s.keyedPlace_ ? keyed : unkeyed).erase(s.place_);
  s.placed_ = false;
}

class asioServer : public controlServer {
 public:
  explicit asioServer(serverLimits limits)
      : shared_(std::make_shared<shared>()), acceptor_(net::make_strand(shared_->ioc)) {
    shared_->limits = limits;
  }

  ~asioServer() override {
    beast::error_code ignored;
    acceptor_.close(ignored);
    shared_->ioc.stop();
    for (auto& t : threads_) t.join();
  }

  Status open(int64_t port) {
    if (port < 0 || port > 65535)
      return Error(fmt::format("listen tcp: address {}: invalid port", port));
    std::string address = fmt::format("127.0.0.1:{}", port);
    auto fail = [&](std::string_view op, const beast::error_code& ec) {
      return Error(fmt::format("listen tcp {}: {}: {}", address, op, ec.message()));
    };
    beast::error_code ec;
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port));
    acceptor_.open(ep.protocol(), ec);
    if (ec) return fail("socket", ec);
    platform::prepareListenSocket(static_cast<intptr_t>(acceptor_.native_handle()));
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind", ec);
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    port_ = acceptor_.local_endpoint().port();
    return {};
  }

  uint16_t port() const override { return port_; }

  void stopListening() override {
    if (threads_.empty()) {
      beast::error_code ignored;
      acceptor_.close(ignored);
      return;
    }
    // On the acceptor's strand, where its accepts complete.
    std::promise<void> closed;
    net::post(acceptor_.get_executor(), [this, &closed] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }

  void serve(headerCheck admit, handler h, std::function<bool(const request&)> runsInline,
             std::function<void(const Error&)> onError) override {
    shared_->admit = std::move(admit);
    shared_->h = std::move(h);
    shared_->runsInline = std::move(runsInline);
    onError_ = std::move(onError);
    accept();
    for (int i = 0; i < kIOThreads; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          try {
            shared_->ioc.run();
            return;
          } catch (const std::exception& e) {
            if (onError_) onError_(Error(e.what()));
          }
        }
      });
    }
  }

 private:
  void accept() {
    acceptor_.async_accept(net::make_strand(shared_->ioc), [this](beast::error_code ec,
                                                                  tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like: wait a little and keep accepting.
        retryDelay_ =
            retryDelay_ == 0ms ? 5ms : std::min<std::chrono::milliseconds>(retryDelay_ * 2, 1000ms);
        auto timer = std::make_shared<net::steady_timer>(acceptor_.get_executor(), retryDelay_);
        timer->async_wait([this, timer](beast::error_code) { accept(); });
        return;
      }
      retryDelay_ = 0ms;
      auto s = std::make_shared<session>(std::move(socket), shared_);
      std::shared_ptr<session> evicted;
      if (!shared_->enter(*s, evicted)) {
        // Full of connections that presented the key: they go on, and this one ends before it
        // costs more.
        s->evict();
      } else {
        if (evicted) net::post(evicted->executor(), [evicted] { evicted->evict(); });
        s->start();
      }
      accept();
    });
  }

  std::shared_ptr<shared> shared_;
  // The I/O threads keep running while no operation is pending (the acceptor closed, every
  // request on a task): a reply is posted to them afterwards.
  net::executor_work_guard<net::io_context::executor_type> work_{shared_->ioc.get_executor()};
  tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::vector<std::thread> threads_;
  std::function<void(const Error&)> onError_;
  std::chrono::milliseconds retryDelay_{0};
};

}  // namespace

Result<std::unique_ptr<controlServer>> controlServer::listen(int64_t port, serverLimits limits) {
  auto s = std::make_unique<asioServer>(limits);
  if (Status st = s->open(port); !st.ok()) return st.error();
  return std::unique_ptr<controlServer>(std::move(s));
}

}  // namespace orvane
