#include "relay.h"

#include <cctype>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>

#include "relay_wire.h"

namespace orvane::devgw {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using relay::kTuple;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

// A public connection waits this long for the engine's data connection.
constexpr auto kPendingLimit = std::chrono::seconds(10);
// Datagrams queued per UDP peer while its data connection is busy or not there yet.
constexpr std::size_t kDatagramQueue = 256;
constexpr std::size_t kHttpHeadLimit = 64 * 1024;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

std::string lowerText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string httpAnswer(int status, const char* reason, const std::string& text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size() + 1) + "\r\nConnection: close\r\n\r\n" + text + "\n";
}

// The label of "<label>.localhost[:port]" in the request head's Host header; empty otherwise.
std::string hostLabelOf(const std::string& head) {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t end = head.find("\r\n", at + 2);
    if (end == std::string::npos || end == at + 2) break;
    const std::string line = head.substr(at + 2, end - at - 2);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || lowerText(line.substr(0, colon)) != "host") continue;
    std::string host = lowerText(line.substr(colon + 1));
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.erase(0, 1);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.pop_back();
    if (const std::size_t port = host.rfind(':'); port != std::string::npos) host.resize(port);
    const std::string suffix = ".localhost";
    if (host.size() <= suffix.size() ||
        host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return {};
    }
    return host.substr(0, host.size() - suffix.size());
  }
  return {};
}

}  // namespace

struct Relay::Impl {
  struct EngineLink : std::enable_shared_from_this<EngineLink> {
    explicit EngineLink(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::deque<std::string> out;
    bool writing = false;

    void send(std::string line) {
      out.push_back(std::move(line));
      if (writing) return;
      writing = true;
      asio::co_spawn(socket.get_executor(), write(shared_from_this()), asio::detached);
    }
    static awaitable<void> write(std::shared_ptr<EngineLink> self) {
      while (!self->out.empty()) {
        auto [error, n] =
            co_await asio::async_write(self->socket, asio::buffer(self->out.front()), kTuple);
        if (error) {
          self->close();
          break;
        }
        self->out.pop_front();
      }
      self->writing = false;
    }
    // Leaves `out` alone: a write that was under way completes later and pops its line.
    void close() {
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  };

  struct Pending {
    tcp::socket socket;
    std::string head;  // bytes already read from the public side (the HTTP front's request head)
    Clock::time_point since;
  };

  struct Association {
    udp::endpoint peer;
    std::uint64_t id = 0;
    std::shared_ptr<tcp::socket> data;  // the engine's data connection, once it is there
    std::deque<std::string> queue;      // frames towards the engine
    bool writing = false;
    Clock::time_point last;
  };

  struct Tunnel {
    std::uint64_t key = 0;
    std::string protocol, label, token;
    std::uint16_t port = 0;
    bool closed = false;
    std::shared_ptr<tcp::acceptor> acceptor;  // tcp: bound always, listening while served
    std::shared_ptr<udp::socket> datagrams;   // udp
    std::shared_ptr<EngineLink> engine;       // the engine serving it; null when none
    std::map<std::uint64_t, Pending> pending;
    std::map<udp::endpoint, std::shared_ptr<Association>> associations;
    std::map<std::uint64_t, udp::endpoint> associationIds;
  };

  explicit Impl(RelayOptions o) : options(o) {}

  RelayOptions options;
  asio::io_context io;
  tcp::acceptor engineAcceptor{io};
  tcp::acceptor httpAcceptor{io};
  std::uint16_t enginePort = 0, frontPort = 0;
  std::thread thread;
  bool running = false;

  std::mutex labelMu;                           // guards `labels`
  std::map<std::uint64_t, std::string> labels;  // http tunnels' labels, for uniqueness

  mutable std::mutex seenMu;                 // guards `seen`; taken alone
  std::map<std::uint64_t, EngineSeen> seen;  // written on the relay thread

  void engineSeen(std::uint64_t key, bool connected) {
    std::lock_guard lock(seenMu);
    EngineSeen& s = seen[key];
    if (s.connected && !connected) s.last = std::chrono::system_clock::now();
    s.connected = connected;
  }

  // Relay thread only.
  std::map<std::uint64_t, std::shared_ptr<Tunnel>> tunnels;
  std::uint64_t nextStream = 1;

  template <class... Args>
  void log(const char* format, Args... args) {
    if (!options.log) return;
    std::fprintf(stderr, "relay: ");
    std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
  }

  std::shared_ptr<Tunnel> byToken(const std::string& token) {
    if (token.empty()) return nullptr;
    for (auto& [key, tunnel] : tunnels) {
      if (tunnel->token == token) return tunnel;
    }
    return nullptr;
  }

  std::shared_ptr<tcp::acceptor> boundAcceptor(std::uint16_t port,
                                               boost::system::error_code& error) {
    auto acceptor = std::make_shared<tcp::acceptor>(io);
    acceptor->open(tcp::v4(), error);
    if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor->bind(tcp::endpoint(kLoopback, port), error);
    return acceptor;
  }

  std::string publicText(const Tunnel& t) const {
    if (t.protocol == "http")
      return "http://" + t.label + ".localhost:" + std::to_string(frontPort);
    return "127.0.0.1:" + std::to_string(t.port);
  }

  // --- engines -------------------------------------------------------------------------------

  awaitable<void> acceptEngines() {
    for (;;) {
      auto [error, socket] = co_await engineAcceptor.async_accept(kTuple);
      if (error) {
        if (!engineAcceptor.is_open()) co_return;
        continue;
      }
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io, greet(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> greet(tcp::socket socket) {
    std::string buffer;
    auto [error, n] = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(buffer, relay::kLineLimit), '\n', kTuple);
    if (error) co_return;
    std::string line = buffer.substr(0, n - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    buffer.erase(0, n);
    if (line.rfind("ENGINE ", 0) == 0) {
      co_await serveEngine(std::move(socket), relay::words(line, 4));
    } else if (line.rfind("DATA ", 0) == 0) {
      co_await serveData(std::move(socket), relay::words(line, 3), std::move(buffer));
    }
  }

  awaitable<void> refuse(tcp::socket& socket, const std::string& reason) {
    log("engine refused: %s", reason.c_str());
    const std::string line = "REFUSED " + reason + "\n";
    co_await asio::async_write(socket, asio::buffer(line), kTuple);
  }

  awaitable<void> serveEngine(tcp::socket socket, std::vector<std::string> greeting) {
    if (greeting.size() != 4) co_return co_await refuse(socket, "bad greeting");
    const std::string& protocol = greeting[1];
    const std::string& name = greeting[3];
    std::shared_ptr<Tunnel> tunnel = byToken(greeting[2]);
    if (!tunnel) {
      co_return co_await refuse(
          socket, "the token is not a current tunnel token (revoked, rotated or unknown)");
    }
    if (tunnel->protocol != protocol) {
      co_return co_await refuse(socket, "the tunnel is " + tunnel->protocol + ", not " + protocol);
    }
    if (tunnel->engine) detach(*tunnel);  // a newer engine of the same tunnel replaces the old one
    auto link = std::make_shared<EngineLink>(std::move(socket));
    tunnel->engine = link;
    engineSeen(tunnel->key, true);
    link->send("OK " + publicText(*tunnel) + "\n");
    if (tunnel->protocol == "tcp") listen(tunnel);
    log("engine for %s serves %s", name.c_str(), publicText(*tunnel).c_str());
    // The engine sends nothing more; its end (or ours) closes the connection.
    char ignored[64];
    for (;;) {
      auto [error, n] = co_await link->socket.async_read_some(asio::buffer(ignored), kTuple);
      if (error) break;
    }
    if (tunnel->engine == link) {
      detach(*tunnel);
      log("engine for %s gone", name.c_str());
    }
  }

  // Ends the tunnel's engine and everything that waits for it; the public side refuses again.
  void detach(Tunnel& t) {
    if (t.engine) {
      t.engine->close();
      engineSeen(t.key, false);
    }
    t.engine.reset();
    t.pending.clear();  // closes the waiting public connections
    for (auto& [peer, association] : t.associations) {
      if (association->data) {
        boost::system::error_code ignored;
        association->data->close(ignored);
      }
    }
    t.associations.clear();
    t.associationIds.clear();
    if (t.protocol == "tcp" && t.acceptor && !t.closed) {
      boost::system::error_code error;
      t.acceptor->close(error);
      t.acceptor =
          boundAcceptor(t.port, error);  // bound but not listening: connections are refused
      if (error)
        log("cannot bind 127.0.0.1:%u again: %s", unsigned{t.port}, error.message().c_str());
    }
  }

  void close(Tunnel& t) {
    t.closed = true;
    detach(t);
    boost::system::error_code ignored;
    if (t.acceptor) t.acceptor->close(ignored);
    if (t.datagrams) t.datagrams->close(ignored);
  }

  awaitable<void> serveData(tcp::socket socket, std::vector<std::string> greeting,
                            std::string rest) {
    if (greeting.size() != 3) co_return;
    std::shared_ptr<Tunnel> tunnel = byToken(greeting[1]);
    if (!tunnel || !tunnel->engine) co_return;
    std::uint64_t id = 0;
    try {
      id = std::stoull(greeting[2]);
    } catch (...) {
      co_return;
    }
    socket.set_option(tcp::no_delay(true));
    if (tunnel->protocol == "udp")
      co_return co_await serveAssociation(tunnel, id, std::move(socket), std::move(rest));

    auto found = tunnel->pending.find(id);
    if (found == tunnel->pending.end()) co_return;
    Pending pending = std::move(found->second);
    tunnel->pending.erase(found);
    if (!pending.head.empty()) {
      auto [error, n] = co_await asio::async_write(socket, asio::buffer(pending.head), kTuple);
      if (error) co_return;
    }
    if (!rest.empty()) {
      auto [error, n] = co_await asio::async_write(pending.socket, asio::buffer(rest), kTuple);
      if (error) co_return;
    }
    co_await relay::splice(pending.socket, socket);
  }

  // Hands a public connection to the tunnel's engine.
  void openStream(Tunnel& t, tcp::socket socket, std::string head) {
    const std::uint64_t id = nextStream++;
    t.pending.emplace(id, Pending{std::move(socket), std::move(head), Clock::now()});
    t.engine->send("OPEN " + std::to_string(id) + "\n");
  }

  // --- tcp -----------------------------------------------------------------------------------

  void listen(const std::shared_ptr<Tunnel>& t) {
    boost::system::error_code error;
    t->acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      log("cannot listen on 127.0.0.1:%u: %s", unsigned{t->port}, error.message().c_str());
      return;
    }
    asio::co_spawn(io, acceptPublic(t, t->acceptor), asio::detached);
  }

  awaitable<void> acceptPublic(std::shared_ptr<Tunnel> t, std::shared_ptr<tcp::acceptor> acceptor) {
    for (;;) {
      auto [error, socket] = co_await acceptor->async_accept(kTuple);
      if (!acceptor->is_open()) co_return;
      if (error) continue;
      if (!t->engine) continue;  // closes the socket
      socket.set_option(tcp::no_delay(true));
      openStream(*t, std::move(socket), {});
    }
  }

  // --- http ----------------------------------------------------------------------------------

  awaitable<void> acceptHttp() {
    for (;;) {
      auto [error, socket] = co_await httpAcceptor.async_accept(kTuple);
      if (error) {
        if (!httpAcceptor.is_open()) co_return;
        continue;
      }
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io, routeHttp(std::move(socket)), asio::detached);
    }
  }

  // Reads the first request head and hands the connection to the tunnel its Host names; the
  // connection stays with that tunnel.
  awaitable<void> routeHttp(tcp::socket socket) {
    std::string head;
    auto [error, n] = co_await asio::async_read_until(
        socket, asio::dynamic_buffer(head, kHttpHeadLimit), "\r\n\r\n", kTuple);
    std::string answer;
    if (error) {
      if (head.size() < kHttpHeadLimit) co_return;
      answer = httpAnswer(431, "Request Header Fields Too Large", "request head too large");
    } else {
      const std::string label = hostLabelOf(head);
      std::shared_ptr<Tunnel> tunnel;
      for (auto& [key, t] : tunnels) {
        if (t->protocol == "http" && !label.empty() && t->label == label) tunnel = t;
      }
      if (!tunnel) {
        answer = httpAnswer(
            404, "Not Found",
            "no tunnel serves this host; use <name>.localhost:" + std::to_string(frontPort));
      } else if (!tunnel->engine) {
        answer = httpAnswer(502, "Bad Gateway", "tunnel " + label + " is not running");
      } else {
        openStream(*tunnel, std::move(socket), std::move(head));
        co_return;
      }
    }
    co_await asio::async_write(socket, asio::buffer(answer), kTuple);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // --- udp -----------------------------------------------------------------------------------

  awaitable<void> receiveDatagrams(std::shared_ptr<Tunnel> t, std::shared_ptr<udp::socket> socket) {
    std::vector<char> buffer(relay::kMaxDatagram);
    for (;;) {
      udp::endpoint peer;
      auto [error, n] = co_await socket->async_receive_from(asio::buffer(buffer), peer, kTuple);
      if (!socket->is_open()) co_return;
      if (error || !t->engine) continue;
      std::shared_ptr<Association>& association = t->associations[peer];
      if (!association) {
        association = std::make_shared<Association>();
        association->peer = peer;
        association->id = nextStream++;
        t->associationIds[association->id] = peer;
        t->engine->send("OPEN " + std::to_string(association->id) + "\n");
      }
      association->last = Clock::now();
      if (association->queue.size() < kDatagramQueue)
        association->queue.push_back(relay::frame(buffer.data(), n));
      if (association->data && !association->writing)
        asio::co_spawn(io, writeFrames(association), asio::detached);
    }
  }

  static awaitable<void> writeFrames(std::shared_ptr<Association> association) {
    association->writing = true;
    while (!association->queue.empty() && association->data) {
      std::string next = std::move(association->queue.front());
      association->queue.pop_front();
      auto [error, n] = co_await asio::async_write(*association->data, asio::buffer(next), kTuple);
      if (error) break;
    }
    association->writing = false;
  }

  awaitable<void> serveAssociation(std::shared_ptr<Tunnel> t, std::uint64_t id, tcp::socket socket,
                                   std::string pending) {
    auto found = t->associationIds.find(id);
    if (found == t->associationIds.end()) co_return;
    std::shared_ptr<Association> association = t->associations[found->second];
    association->data = std::make_shared<tcp::socket>(std::move(socket));
    std::shared_ptr<tcp::socket> data = association->data;
    if (!association->writing) asio::co_spawn(io, writeFrames(association), asio::detached);
    std::shared_ptr<udp::socket> out = t->datagrams;
    for (;;) {
      std::optional<std::string> datagram = co_await relay::readFrame(*data, pending);
      if (!datagram || !out->is_open()) break;
      association->last = Clock::now();
      boost::system::error_code ignored;
      out->send_to(asio::buffer(*datagram), association->peer, 0, ignored);
    }
    boost::system::error_code ignored;
    data->close(ignored);
    auto current = t->associations.find(association->peer);
    if (current != t->associations.end() && current->second == association) {
      t->associations.erase(current);
      t->associationIds.erase(association->id);
    }
  }

  // --- housekeeping --------------------------------------------------------------------------

  awaitable<void> sweep() {
    asio::steady_timer timer(io);
    for (;;) {
      timer.expires_after(std::chrono::milliseconds(250));
      auto [error] = co_await timer.async_wait(kTuple);
      if (error || !running) co_return;
      const auto now = Clock::now();
      for (auto& [key, t] : tunnels) {
        std::erase_if(t->pending,
                      [&](const auto& entry) { return now - entry.second.since > kPendingLimit; });
        for (auto it = t->associations.begin(); it != t->associations.end();) {
          if (now - it->second->last > options.udp_idle) {
            if (it->second->data) {
              boost::system::error_code ignored;
              it->second->data->close(ignored);
            }
            t->associationIds.erase(it->second->id);
            it = t->associations.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
  }
};

Relay::Relay(RelayOptions options) : impl_(std::make_unique<Impl>(options)) {}

Relay::~Relay() { stop(); }

bool Relay::start(std::string& error) {
  Impl& r = *impl_;
  boost::system::error_code ec;
  const auto bindListener = [&](tcp::acceptor& acceptor, std::uint16_t port, std::uint16_t& bound) {
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(kLoopback, port), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) bound = acceptor.local_endpoint(ec).port();
    return !ec;
  };
  if (!bindListener(r.engineAcceptor, r.options.engine_port, r.enginePort)) {
    error = "cannot listen for engines on 127.0.0.1:" + std::to_string(r.options.engine_port) +
            ": " + ec.message();
    return false;
  }
  if (!bindListener(r.httpAcceptor, r.options.http_port, r.frontPort)) {
    error = "cannot listen for HTTP tunnels on 127.0.0.1:" + std::to_string(r.options.http_port) +
            ": " + ec.message();
    return false;
  }
  r.running = true;
  asio::co_spawn(r.io, r.acceptEngines(), asio::detached);
  asio::co_spawn(r.io, r.acceptHttp(), asio::detached);
  asio::co_spawn(r.io, r.sweep(), asio::detached);
  r.thread = std::thread([&r] { r.io.run(); });
  return true;
}

void Relay::stop() {
  Impl& r = *impl_;
  if (!r.thread.joinable()) return;
  std::promise<void> closed;
  asio::post(r.io, [&r, &closed] {
    r.running = false;
    boost::system::error_code ignored;
    r.engineAcceptor.close(ignored);
    r.httpAcceptor.close(ignored);
    for (auto& [key, t] : r.tunnels) r.close(*t);
    r.tunnels.clear();
    closed.set_value();
  });
  closed.get_future().wait();
  r.io.stop();
  r.thread.join();
}

std::string Relay::serverAddress() const {
  return "127.0.0.1:" + std::to_string(impl_->enginePort);
}

std::uint16_t Relay::httpPort() const { return impl_->frontPort; }

bool Relay::openTunnel(std::uint64_t key, const std::string& protocol, const std::string& label,
                       const std::string& token, PublicSide& out, std::string& error) {
  Impl& r = *impl_;
  auto tunnel = std::make_shared<Impl::Tunnel>();
  tunnel->key = key;
  tunnel->protocol = protocol;
  tunnel->token = token;
  boost::system::error_code ec;
  if (protocol == "tcp") {
    tunnel->acceptor = r.boundAcceptor(0, ec);
    if (!ec) tunnel->port = tunnel->acceptor->local_endpoint(ec).port();
  } else if (protocol == "udp") {
    tunnel->datagrams = std::make_shared<udp::socket>(r.io);
    tunnel->datagrams->open(udp::v4(), ec);
    if (!ec) tunnel->datagrams->bind(udp::endpoint(kLoopback, 0), ec);
    if (!ec) tunnel->port = tunnel->datagrams->local_endpoint(ec).port();
  } else {
    std::lock_guard lock(r.labelMu);
    std::set<std::string> taken;
    for (const auto& [other, name] : r.labels) taken.insert(name);
    tunnel->label = label;
    for (int n = 2; taken.count(tunnel->label) != 0; ++n)
      tunnel->label = label + "-" + std::to_string(n);
    r.labels[key] = tunnel->label;
    tunnel->port = r.frontPort;
  }
  if (ec) {
    error = "cannot open the public side of a " + protocol + " tunnel: " + ec.message();
    return false;
  }
  out.host = r.publicText(*tunnel);
  out.port = tunnel->port;
  asio::post(r.io, [&r, tunnel] {
    if (!r.running) return;
    r.tunnels[tunnel->key] = tunnel;
    if (tunnel->datagrams)
      asio::co_spawn(r.io, r.receiveDatagrams(tunnel, tunnel->datagrams), asio::detached);
  });
  return true;
}

void Relay::setToken(std::uint64_t key, const std::string& token) {
  Impl& r = *impl_;
  asio::post(r.io, [&r, key, token] {
    auto found = r.tunnels.find(key);
    if (found == r.tunnels.end() || found->second->token == token) return;
    found->second->token = token;
    r.detach(*found->second);
  });
}

void Relay::closeTunnel(std::uint64_t key) {
  Impl& r = *impl_;
  {
    std::lock_guard lock(r.labelMu);
    r.labels.erase(key);
  }
  {
    std::lock_guard lock(r.seenMu);
    r.seen.erase(key);
  }
  asio::post(r.io, [&r, key] {
    auto found = r.tunnels.find(key);
    if (found == r.tunnels.end()) return;
    r.close(*found->second);
    r.tunnels.erase(found);
  });
}

void Relay::closeAll() {
  Impl& r = *impl_;
  {
    std::lock_guard lock(r.labelMu);
    r.labels.clear();
  }
  asio::post(r.io, [&r] {
    for (auto& [key, t] : r.tunnels) r.close(*t);
    r.tunnels.clear();
  });
}

Relay::EngineSeen Relay::engineSeen(std::uint64_t key) const {
  std::lock_guard lock(impl_->seenMu);
  auto found = impl_->seen.find(key);
  return found == impl_->seen.end() ? EngineSeen{} : found->second;
}

void Relay::dropEngines() {
  Impl& r = *impl_;
  asio::post(r.io, [&r] {
    for (auto& [key, t] : r.tunnels) r.detach(*t);
  });
}

}  // namespace orvane::devgw
