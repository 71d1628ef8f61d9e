#include "testing/gateway_outage.h"

#include <future>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "base/mutex.h"

namespace orvane::test_support {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void pump(const std::shared_ptr<tcp::socket>& from, const std::shared_ptr<tcp::socket>& to) {
  char buffer[16384];
  boost::system::error_code e;
  for (;;) {
    size_t n = from->read_some(asio::buffer(buffer), e);
    if (e) break;
    asio::write(*to, asio::buffer(buffer, n), e);
    if (e) break;
  }
  to->shutdown(tcp::socket::shutdown_send, e);
}

}  // namespace

struct gatewayOutage::impl {
  uint16_t target = 0;
  uint16_t port = 0;
  asio::io_context io;  // runs the accepting; the forwarded connections have threads of their own
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread ioThread;
  std::unique_ptr<tcp::acceptor> acceptor;  // used on the io thread only
  Mutex mu;
  std::vector<std::shared_ptr<tcp::socket>> open GUARDED_BY(mu);
  std::vector<std::thread> threads GUARDED_BY(mu);

  void acceptNext() {
    auto client = std::make_shared<tcp::socket>(io);
    acceptor->async_accept(*client, [this, client](boost::system::error_code e) {
      if (e || !acceptor || !acceptor->is_open()) return;  // closed by down()
      auto server = std::make_shared<tcp::socket>(io);
      server->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target), e);
      if (!e) {
        MutexLock lock(mu);
        open.push_back(client);
        open.push_back(server);
        threads.emplace_back([client, server] { pump(client, server); });
        threads.emplace_back([client, server] { pump(server, client); });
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
  {
    tcp::acceptor probe(impl_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    impl_->port = probe.local_endpoint().port();
  }
  impl_->ioThread = std::thread([this] { impl_->io.run(); });
}

gatewayOutage::~gatewayOutage() {
  down();
  impl_->work.reset();
  impl_->io.stop();
  impl_->ioThread.join();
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
    if (!impl_->acceptor) return;
    boost::system::error_code e;
    impl_->acceptor->close(e);
    impl_->acceptor.reset();
  });
  std::vector<std::shared_ptr<tcp::socket>> open;
  std::vector<std::thread> threads;
  {
    MutexLock lock(impl_->mu);
    open.swap(impl_->open);
    threads.swap(impl_->threads);
  }
  boost::system::error_code e;
  for (auto& s : open) {
    s->shutdown(tcp::socket::shutdown_both, e);
    s->close(e);
  }
  for (auto& t : threads) t.join();
}

}  // namespace orvane::test_support
