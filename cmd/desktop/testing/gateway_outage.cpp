#include "testing/gateway_outage.h"

#include <array>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace orvane::test_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One outageLink connection, both directions driven by the io thread. Its sockets are closed only
// there, by down(), never while another thread waits in them: under Wine a socket closed while a
// blocking read of another thread is on it can take down the wineserver itself.
struct outageLink : std::enable_shared_from_this<outageLink> {
  explicit outageLink(asio::io_context& io) : client(io), server(io) {}
  tcp::socket client, server;
  std::array<char, 16384> up{}, back{};

  void start() {
    pump(client, server, up);
    pump(server, client, back);
  }
  void close() {
    boost::system::error_code e;
    client.close(e);
    server.close(e);
  }

 private:
  void pump(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buffer) {
    from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer](
                                                   boost::system::error_code e, size_t n) {
      if (e) {
        to.shutdown(tcp::socket::shutdown_send, e);
        return;
      }
      asio::async_write(to, asio::buffer(buffer.data(), n),
                        [self, &from, &to, &buffer](boost::system::error_code e, size_t) {
                          if (!e) self->pump(from, to, buffer);
                        });
    });
  }
};

struct gatewayOutage::impl {
  uint16_t target = 0;
  uint16_t port = 0;
  asio::io_context io;  // everything below runs on its one thread
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread ioThread;
  // Bound to the port from the start to the end, never listening: while the gateway is down its
  // connections are refused, and no other test's "any free port" can be this one. The acceptor
  // of up() shares the port with it (both with SO_REUSEADDR; only one of them listens).
  std::unique_ptr<tcp::socket> reserved;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<outageLink>> open;

  void acceptNext() {
    auto next = std::make_shared<outageLink>(io);
    acceptor->async_accept(next->client, [this, next](boost::system::error_code e) {
      if (e || !acceptor || !acceptor->is_open()) return;  // closed by down()
      next->server.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target), e);
      if (!e) {
        open.push_back(next);
        next->start();
      }
      acceptNext();
    });
  }

  // Runs fn on the io thread and waits for it.
  template <class Fn>
  void onIoThread(Fn fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }
};

gatewayOutage::gatewayOutage(uint16_t target) : impl_(std::make_unique<impl>()) {
  impl_->target = target;
  impl_->reserved = std::make_unique<tcp::socket>(impl_->io);
  impl_->reserved->open(tcp::v4());
  impl_->reserved->set_option(tcp::acceptor::reuse_address(true));
  impl_->reserved->bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl_->port = impl_->reserved->local_endpoint().port();
  impl_->ioThread = std::thread([this] { impl_->io.run(); });
}

gatewayOutage::~gatewayOutage() {
  down();
  // Nothing is left to do once every link has seen its sockets closed: run() returns.
  impl_->work.reset();
  impl_->ioThread.join();
  impl_->reserved.reset();
}

std::string gatewayOutage::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

bool gatewayOutage::up() {
  down();
  bool listening = false;
  impl_->onIoThread([&] {
    boost::system::error_code e;
    auto a = std::make_unique<tcp::acceptor>(impl_->io);
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), impl_->port);
    a->open(at.protocol(), e);
    if (!e) a->set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) a->bind(at, e);
    if (!e) a->listen(64, e);
    if (e) return;
    impl_->acceptor = std::move(a);
    impl_->acceptNext();
    listening = true;
  });
  return listening;
}

void gatewayOutage::down() {
  impl_->onIoThread([&] {
    if (impl_->acceptor) {
      boost::system::error_code e;
      impl_->acceptor->close(e);
      impl_->acceptor.reset();
    }
    for (const std::weak_ptr<outageLink>& l : impl_->open) {
      if (std::shared_ptr<outageLink> alive = l.lock()) alive->close();
    }
    impl_->open.clear();
  });
}

}  // namespace orvane::test_support
