// The public step of the connection check against services on 127.0.0.2 that record what reaches
// them: which public addresses it takes from a tunnel record, where it connects and what it sends.
#include "api/check.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/messages.h"
#include "base/mutex.h"
#include "testing/eventually.h"

namespace orvane {
namespace {

namespace asio = boost::asio;
namespace check_text = api_text;
using std::chrono::milliseconds;
using test_support::eventually;

constexpr std::string_view kRecordedHost = "127.0.0.2";

template <class... Args>
std::string checkText(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

// TCP and UDP on 127.0.0.2, each on a thread of its own, ended with the object. A TCP
// connection is read until the peer closes it (or, with `closeAfter`, closed that long after it
// was accepted); a request head that arrives is answered with "200 OK". Every connection and
// datagram is recorded. Nothing is answered over UDP.
class recordingService {
 public:
  explicit recordingService(milliseconds closeAfter = milliseconds(0))
      : closeAfter_(closeAfter),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address(kRecordedHost), 0)),
        udp_(io_, asio::ip::udp::endpoint(asio::ip::make_address(kRecordedHost), 0)) {
    acceptThread_ = std::thread([this] { acceptLoop(); });
    udpThread_ = std::thread([this] { udpLoop(); });
  }
  ~recordingService() {
    stop_ = true;
    boost::system::error_code ec;
    asio::ip::tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    asio::ip::udp::socket wakeUDP(io_, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    wakeUDP.send_to(asio::buffer("stop", 4), udp_.local_endpoint(), 0, ec);
    acceptThread_.join();
    udpThread_.join();
    {
      // Ends the reads still waiting: a connection the check left open (it failed).
      MutexLock lock(mu_);
      for (const auto& s : open_) s->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
    for (std::thread& t : connectionThreads_) t.join();
  }

  uint16_t tcpPort() const { return acceptor_.local_endpoint().port(); }
  uint16_t udpPort() const { return udp_.local_endpoint().port(); }

  // What each TCP connection sent, in the order of their acceptance (so far).
  std::vector<std::string> connections() const {
    MutexLock lock(mu_);
    return received_;
  }
  size_t datagrams() const {
    MutexLock lock(mu_);
    return datagrams_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      auto peer = std::make_shared<asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*peer, ec);
      if (ec || stop_) return;
      MutexLock lock(mu_);
      const size_t index = received_.size();
      received_.emplace_back();
      open_.push_back(peer);
      connectionThreads_.emplace_back([this, peer, index] { serve(*peer, index); });
    }
  }

  void serve(asio::ip::tcp::socket& peer, size_t index) {
    const auto closeAt = std::chrono::steady_clock::now() + closeAfter_;
    bool answered = false;
    for (;;) {
      if (closeAfter_.count() > 0) {
        // Waits for data until the close is due; the close ends the connection.
        peer.non_blocking(true);
        char buf[4096];
        boost::system::error_code ec;
        while (std::chrono::steady_clock::now() < closeAt) {
          size_t n = peer.read_some(asio::buffer(buf), ec);
          if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(milliseconds(10));
            continue;
          }
          if (ec) return;
          MutexLock lock(mu_);
          received_[index].append(buf, n);
        }
        peer.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        peer.close(ec);
        return;
      }
      char buf[4096];
      boost::system::error_code ec;
      size_t n = peer.read_some(asio::buffer(buf), ec);
      if (ec) return;
      std::string seen;
      {
        MutexLock lock(mu_);
        received_[index].append(buf, n);
        seen = received_[index];
      }
      if (!answered && seen.find("\r\n\r\n") != std::string::npos) {
        answered = true;
        static constexpr std::string_view kAnswer =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        asio::write(peer, asio::buffer(kAnswer.data(), kAnswer.size()), ec);
      }
    }
  }

  void udpLoop() {
    char buf[2048];
    for (;;) {
      asio::ip::udp::endpoint from;
      boost::system::error_code ec;
      udp_.receive_from(asio::buffer(buf), from, 0, ec);
      if (stop_) return;
      if (ec) continue;
      MutexLock lock(mu_);
      ++datagrams_;
    }
  }

  const milliseconds closeAfter_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::udp::socket udp_;
  std::atomic<bool> stop_{false};
  mutable Mutex mu_;
  std::vector<std::string> received_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> open_ GUARDED_BY(mu_);
  size_t datagrams_ GUARDED_BY(mu_) = 0;
  std::vector<std::thread> connectionThreads_;  // added by the accept thread, joined at the end
  std::thread acceptThread_;
  std::thread udpThread_;
};

// Names that resolve to the recording service's address (one of them is the name of a tunnel
// server on that machine); the system's resolver is never asked.
Result<std::vector<platform::ipAddress>> recordedNames(const std::string& name) {
  if (name == "players.example" || name == "gateway.lan") {
    return std::vector{*platform::ipAddress::parse(kRecordedHost)};
  }
  return Error("resolve " + name + ": unknown name");
}

remoteTunnel tunnelTo(std::string protocol, std::string publicHost) {
  remoteTunnel t;
  t.ID = "t1";
  t.Name = "game";
  t.Protocol = protocolOfWord(protocol);
  t.PublicHost = std::move(publicHost);
  return t;
}

struct publicCase {
  std::string server;  // the configured tunnel server
  std::string protocol;
  std::string publicHost;  // "{tcp}" and "{udp}" stand for the service's ports
  std::string status;
  std::string text;  // the whole text; "{tcp}" and "{udp}" as above
  bool reaches;      // a TCP connection reaches the service
};

std::string withPorts(std::string s, const recordingService& service) {
  for (const auto& [name, port] : {std::pair{std::string("{tcp}"), service.tcpPort()},
                                   std::pair{std::string("{udp}"), service.udpPort()}}) {
    for (size_t at; (at = s.find(name)) != std::string::npos;) {
      s.replace(at, name.size(), std::to_string(port));
    }
  }
  return s;
}

TEST(CheckPublicStep, ReachesOnlyAHostAndPortOnTheInternetOrAtTheTunnelServer) {
  recordingService service;
  const std::string elsewhere = "192.0.2.10:8882";  // a tunnel server on another machine
  const std::string here = "127.0.0.2:8882";        // the tunnel server on the service's machine
  const std::string login =
      checkText(check_text::kCheckEndpointUnusable, check_text::kCheckEndpointLogin);
  const std::string path =
      checkText(check_text::kCheckEndpointUnusable, check_text::kCheckEndpointPath);
  auto notTried = [](std::string_view where, std::string_view address, std::string_view kind) {
    return checkText(check_text::kCheckPublicNotTried, where, address, kind);
  };
  auto ok = [](std::string_view where) { return checkText(check_text::kCheckPublicOK, where); };
  const std::string hostile = "http://admin:admin@127.0.0.2:{tcp}/cgi-bin/reboot?now=1&x=";
  const std::vector<publicCase> cases = {
      // Never sent, wherever the tunnel server is: more than a host and a port.
      {here, "http", hostile, "failed", login, false},
      {here, "http", "http://127.0.0.2:{tcp}/cgi-bin/reboot?now=1&x=", "failed", path, false},
      {here, "http", "127.0.0.2:{tcp}/?x", "failed", path, false},
      {here, "http", "http://127.0.0.2:{tcp}#top", "failed", path, false},
      {here, "http", "ftp://127.0.0.2:{tcp}", "failed",
       checkText(check_text::kCheckEndpointUnusable,
                 checkText(check_text::kCheckEndpointScheme, "ftp", "http")),
       false},
      {here, "tcp", "admin@127.0.0.2:{tcp}", "failed", login, false},
      {here, "tcp", "127.0.0.2:{tcp}/x", "failed", path, false},
      {here, "tcp", "udp://127.0.0.2:{tcp}", "failed",
       checkText(check_text::kCheckEndpointUnusable,
                 checkText(check_text::kCheckEndpointScheme, "udp", "tcp")),
       false},
      {here, "tcp", "127.0.0.2:{tcp}:1", "failed",
       checkText(check_text::kCheckEndpointUnusable, check_text::kCheckEndpointSyntax), false},
      // Not on the Internet and not the tunnel server's address.
      {elsewhere, "http", hostile, "failed", login, false},
      {elsewhere, "http", "http://127.0.0.2:{tcp}", "unknown",
       notTried("http://127.0.0.2:{tcp}", "127.0.0.2", check_text::kCheckScopeLoopback), false},
      {elsewhere, "http", "http://players.example:{tcp}/", "unknown",
       notTried("http://players.example:{tcp}", "127.0.0.2", check_text::kCheckScopeLoopback),
       false},
      {elsewhere, "tcp", "10.0.0.1:22", "unknown",
       notTried("10.0.0.1:22", "10.0.0.1", check_text::kCheckScopePrivate), false},
      {elsewhere, "tcp", "[fe80::1]:80", "unknown",
       notTried("[fe80::1]:80", "fe80::1", check_text::kCheckScopeLinkLocal), false},
      {elsewhere, "tcp", "0.0.0.0:{tcp}", "unknown",
       notTried("0.0.0.0:{tcp}", "0.0.0.0", check_text::kCheckScopeUnspecified), false},
      {elsewhere, "tcp", "127.0.0.2:{tcp}", "unknown",
       notTried("127.0.0.2:{tcp}", "127.0.0.2", check_text::kCheckScopeLoopback), false},
      {elsewhere, "tcp", "players.example:{tcp}", "unknown",
       notTried("players.example:{tcp}", "127.0.0.2", check_text::kCheckScopeLoopback), false},
      {elsewhere, "udp", "127.0.0.2:{udp}", "unknown",
       notTried("127.0.0.2:{udp}", "127.0.0.2", check_text::kCheckScopeLoopback), false},
      {here, "tcp", "10.0.0.1:22", "unknown",
       notTried("10.0.0.1:22", "10.0.0.1", check_text::kCheckScopePrivate), false},
      {here, "tcp", "[fe80::1]:80", "unknown",
       notTried("[fe80::1]:80", "fe80::1", check_text::kCheckScopeLinkLocal), false},
      // The tunnel server's own address, by number or by a name that resolves to it.
      {here, "tcp", "127.0.0.2:{tcp}", "ok", ok("127.0.0.2:{tcp}"), true},
      {here, "tcp", "players.example:{tcp}", "ok", ok("players.example:{tcp}"), true},
      {"gateway.lan:8882", "tcp", "127.0.0.2:{tcp}", "ok", ok("127.0.0.2:{tcp}"), true},
      {here, "http", "http://players.example:{tcp}", "ok", ok("http://players.example:{tcp}"),
       true},
      {here, "udp", "127.0.0.2:{udp}", "unknown",
       checkText(check_text::kCheckPublicUDPSent, "127.0.0.2:{udp}"), false},
  };
  size_t reached = 0;
  for (const publicCase& c : cases) {
    const remoteTunnel t = tunnelTo(c.protocol, withPorts(c.publicHost, service));
    SCOPED_TRACE(c.protocol + " " + t.PublicHost + " with the server at " + c.server);
    checkStep s = checkPublicStep(t, c.server, 200, recordedNames);
    EXPECT_EQ(s.Name, "public");
    EXPECT_EQ(s.Status, c.status) << s.Text;
    EXPECT_EQ(s.Text, withPorts(c.text, service));
    if (c.reaches) ++reached;
    // Connections are accepted in order: one from a case that must not connect shows up here.
    EXPECT_TRUE(eventually([&] { return service.connections().size() >= reached; }));
    EXPECT_EQ(service.connections().size(), reached);
  }
  // What came in: nothing over the two TCP connections, then one GET of "/" naming the server,
  // without credentials.
  std::vector<std::string> got = service.connections();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2], "");
  EXPECT_EQ(got[3].rfind("GET / HTTP/1.1\r\n", 0), 0u) << got[3];
  EXPECT_NE(got[3].find("\r\nHost: players.example:" + std::to_string(service.tcpPort()) + "\r\n"),
            std::string::npos)
      << got[3];
  EXPECT_EQ(got[3].find("Authorization"), std::string::npos) << got[3];
  EXPECT_TRUE(eventually([&] { return service.datagrams() == 1; })) << service.datagrams();
}

// The public TCP connection must stay open for the whole hold: a relay that closes it later than
// at once, but before the hold ends, still means the local side did not take the connection.
TEST(CheckPublicStep, AConnectionClosedBeforeTheHoldEndsFails) {
  recordingService closesAfterASecond(milliseconds(1000));
  const std::string where = "127.0.0.2:" + std::to_string(closesAfterASecond.tcpPort());
  checkStep s =
      checkPublicStep(tunnelTo("tcp", where), "127.0.0.2:8882", std::nullopt, recordedNames);
  EXPECT_EQ(s.Status, "failed") << s.Text;
  EXPECT_EQ(s.Text, "Không vào được qua địa chỉ công khai " + where +
                        ": kết nối bị đóng ngay (dịch vụ local không nhận kết nối qua tunnel)");
  EXPECT_EQ(closesAfterASecond.connections().size(), 1u);
}

// A resolver that never answers: the step ends at its time limit and says so.
TEST(CheckPublicStep, ALookupThatNeverAnswersEndsTheStepAtItsLimit) {
  struct shared {
    Mutex mu;
    CondVar changed;
    bool released GUARDED_BY(mu) = false;
  };
  auto state = std::make_shared<shared>();
  platform::hostLookup never =
      [state](const std::string&) -> Result<std::vector<platform::ipAddress>> {
    MutexLock lock(state->mu);
    state->changed.wait(state->mu, [&]() REQUIRES(state->mu) { return state->released; });
    return Error("released");
  };
  struct slowCase {
    std::string protocol;
    std::string publicHost;
    std::string where;
    milliseconds limit;
  };
  const std::vector<slowCase> cases = {
      {"tcp", "players.example:25565", "players.example:25565", kCheckConnectLimit},
      {"udp", "players.example:24454", "players.example:24454", kCheckConnectLimit},
      {"http", "https://players.example", "https://players.example", kCheckHTTPLimit},
  };
  for (const slowCase& c : cases) {
    SCOPED_TRACE(c.protocol);
    const auto start = std::chrono::steady_clock::now();
    checkStep s =
        checkPublicStep(tunnelTo(c.protocol, c.publicHost), "192.0.2.10:8882", 200, never);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.Status, "failed");
    EXPECT_EQ(s.Text,
              checkText(check_text::kCheckPublicFailed, c.where,
                        checkText(check_text::kCheckLookupSlow, "players.example",
                                  std::chrono::ceil<std::chrono::seconds>(c.limit).count())));
    EXPECT_GE(took, c.limit);
    EXPECT_LT(took, c.limit + std::chrono::seconds(10)) << "the step outlived its limit";
  }
  MutexLock lock(state->mu);
  state->released = true;
  state->changed.notifyAll();
}

}  // namespace
}  // namespace orvane
