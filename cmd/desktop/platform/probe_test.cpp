/*
 * Checks address parsing, scope rules, the lookup's time limit and the TCP and UDP probes, using
 * real sockets on loopback addresses. The lookup tests pass in their own answering functions,
 * except the one for localhost, which asks the system's resolver. The listener and the echo
 * service each run a blocking loop on a thread; their destructors set a stop flag, wake the
 * blocked call with traffic of their own and then join, in that order. Both bind to port 0 and
 * report the port the system chose, which the tests hand to the probes.
 */
#include "platform/probe.h"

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
#include <gtest/gtest.h>

#include "base/mutex.h"

namespace orvane::platform {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

ipAddress probeIP(std::string_view literal) {
  std::optional<ipAddress> a = ipAddress::parse(literal);
  EXPECT_TRUE(a) << literal;
  return a.value_or(ipAddress{});
}

TEST(ProbeAddress, ScopeOfEachRange) {
  struct scopeCase {
    std::string_view literal;
    addressScope scope;
  };
  const std::vector<scopeCase> cases = {
      {"0.0.0.0", addressScope::unspecified},
      {"0.1.2.3", addressScope::unspecified},
      {"::", addressScope::unspecified},
      {"127.0.0.1", addressScope::loopback},
      {"127.255.255.254", addressScope::loopback},
      {"::1", addressScope::loopback},
      {"::ffff:127.0.0.2", addressScope::loopback},
      {"10.0.0.1", addressScope::privateRange},
      {"172.16.0.1", addressScope::privateRange},
      {"172.31.255.255", addressScope::privateRange},
      {"192.168.1.1", addressScope::privateRange},
      {"fc00::1", addressScope::privateRange},
      {"fdff:ffff::1", addressScope::privateRange},
      {"::ffff:10.1.2.3", addressScope::privateRange},
      {"169.254.169.254", addressScope::linkLocal},
      {"fe80::1", addressScope::linkLocal},
      {"febf::1", addressScope::linkLocal},
      {"::ffff:169.254.0.1", addressScope::linkLocal},
      // Beside each range: the Internet.
      {"1.1.1.1", addressScope::internet},
      {"9.255.255.255", addressScope::internet},
      {"11.0.0.0", addressScope::internet},
      {"126.255.255.255", addressScope::internet},
      {"128.0.0.0", addressScope::internet},
      {"172.15.255.255", addressScope::internet},
      {"172.32.0.0", addressScope::internet},
      {"192.167.255.255", addressScope::internet},
      {"192.169.0.0", addressScope::internet},
      {"169.253.0.1", addressScope::internet},
      {"169.255.0.1", addressScope::internet},
      {"2001:db8::1", addressScope::internet},
      {"fbff::1", addressScope::internet},
      {"fe00::1", addressScope::internet},
      {"fec0::1", addressScope::internet},
      {"::2", addressScope::internet},
      {"::ffff:8.8.8.8", addressScope::internet},
      {"64:ff9b::a00:1", addressScope::internet},
  };
  for (const scopeCase& c : cases) {
    EXPECT_EQ(scopeOf(probeIP(c.literal)), c.scope) << c.literal;
  }
}

TEST(ProbeAddress, LiteralsParseToTheirNormalText) {
  struct textCase {
    std::string_view literal;
    std::string_view text;  // empty: not a literal
  };
  const std::vector<textCase> cases = {
      {"192.0.2.1", "192.0.2.1"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"fe80::1:2", "fe80::1:2"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},  // the longer run
      {"0.0.0.0", "0.0.0.0"},
      {"localhost", ""},
      {"[::1]", ""},
      {"fe80::1%eth0", ""},
      {"010.0.0.1", ""},
      {"1.2.3", ""},
  };
  for (const textCase& c : cases) {
    std::optional<ipAddress> a = ipAddress::parse(c.literal);
    // An empty text marks input that parse must refuse, such as brackets, a zone, a leading zero
    // or a missing part.
    if (c.text.empty()) {
      EXPECT_FALSE(a) << c.literal;
      continue;
    }
    ASSERT_TRUE(a) << c.literal;
    EXPECT_EQ(a->text(), c.text) << c.literal;
    // Reading the text back must give the same address, which shows that shortening the zero
    // groups loses nothing.
    EXPECT_EQ(ipAddress::parse(a->text()), a) << c.literal;
  }
  EXPECT_EQ(probeIP("::1").hostText(), "[::1]");
  EXPECT_EQ(probeIP("10.0.0.1").hostText(), "10.0.0.1");
}

// A lookup that answers only when the test lets it, so that its thread ends with the test.
class heldProbeLookup {
 public:
  // Runs also when a failed ASSERT leaves the test early, so a waiting lookup is let go on that
  // way out too. A second release only sets the flag again.
  ~heldProbeLookup() { release(); }
  void release() {
    MutexLock lock(state_->mu);
    state_->released = true;
    state_->changed.notifyAll();
  }
  // The function captures the shared state and not this: lookupHost leaves its task running after
  // the limit, so the task may still use the mutex when this object is gone.
  hostLookup lookup() const {
    return [state = state_](const std::string&) -> Result<std::vector<ipAddress>> {
      MutexLock lock(state->mu);
      // The flag remembers a release that came before the lookup began to wait; a notification
      // alone would be lost.
      state->changed.wait(state->mu, [&]() REQUIRES(state->mu) { return state->released; });
      return Error("released");
    };
  }

 private:
  struct shared {
    Mutex mu;
    CondVar changed;
    bool released GUARDED_BY(mu) = false;
  };
  std::shared_ptr<shared> state_ = std::make_shared<shared>();
};

TEST(ProbeLookup, ANameThatIsNeverAnsweredEndsAtTheLimit) {
  heldProbeLookup never;
  const auto start = std::chrono::steady_clock::now();
  // The lookup cannot answer before never is destroyed at the end of the test, so only the limit
  // can end this call.
  lookupResult r = lookupHost("players.example", milliseconds(300), never.lookup());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "resolve players.example: no answer within 300 ms");
  EXPECT_TRUE(r.addresses.empty());
  EXPECT_GE(took, milliseconds(300));
  // The upper bound is far above the 300 ms limit so that a slow machine does not fail the test.
  EXPECT_LT(took, std::chrono::seconds(10)) << "the lookup was waited for past its limit";
}

TEST(ProbeLookup, LiteralsAreNotLookedUpAndAnswersPassThrough) {
  std::atomic<int> asked{0};
  // Makes a lookup that returns r and counts its calls in asked, which is how the test can tell
  // that a literal never reached it.
  auto answer = [&](Result<std::vector<ipAddress>> r) {
    return [&asked, r](const std::string&) {
      ++asked;
      return r;
    };
  };
  lookupResult literal = lookupHost("::1", milliseconds(1000), answer(Error("asked")));
  EXPECT_FALSE(literal.error);
  EXPECT_EQ(literal.addresses, std::vector{probeIP("::1")});
  EXPECT_EQ(asked.load(), 0);

  const std::vector<ipAddress> two = {probeIP("192.0.2.1"), probeIP("2001:db8::1")};
  lookupResult found = lookupHost("players.example", milliseconds(5000), answer(two));
  EXPECT_FALSE(found.error);
  // Comparing vectors also checks that the order of the answers is kept.
  EXPECT_EQ(found.addresses, two);

  lookupResult failed =
      lookupHost("players.example", milliseconds(5000), answer(Error("nxdomain")));
  ASSERT_TRUE(failed.error);
  // The resolver's own error comes through unchanged, while the errors that lookupHost makes
  // itself begin with "resolve" and the name.
  EXPECT_EQ(failed.error->text(), "nxdomain");
  EXPECT_FALSE(failed.timedOut);

  lookupResult none =
      lookupHost("players.example", milliseconds(5000), answer(std::vector<ipAddress>{}));
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->text(), "resolve players.example: no address");
}

TEST(ProbeLookup, TheSystemResolvesLocalhostToLoopback) {
  lookupResult local = lookupHost("localhost", milliseconds(10000));
  // The text after << is evaluated only when the assertion fails, so error is set whenever it is
  // read here.
  ASSERT_FALSE(local.error) << local.error->text();
  bool loopbackOnly = !local.addresses.empty();
  for (const ipAddress& a : local.addresses) loopbackOnly &= scopeOf(a) == addressScope::loopback;
  EXPECT_TRUE(loopbackOnly) << local.addresses.front().text();
}

// A TCP listener on one address that treats each connection it accepts the same way, on a
// thread of its own, ended with the object.
class probeListener {
 public:
  enum class behaviour { keepOpen, closeAtOnce, sendAByte };

  // The acceptor is bound and listening once it is constructed, so a probe may connect before the
  // thread reaches its first accept: the system queues the connection.
  probeListener(std::string_view address, behaviour how)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), 0)), how_(how) {
    thread_ = std::thread([this] {
      // Holds the accepted sockets until the thread ends. Without it each peer would be closed at
      // the end of its round, and keepOpen would look like closeAtOnce.
      std::vector<std::unique_ptr<tcp::socket>> open;
      for (;;) {
        auto peer = std::make_unique<tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_.accept(*peer, ec);
        // The flag is read only after accept returns, so setting it is not enough to end the
        // thread: the destructor must connect as well.
        if (ec || stop_) return;
        if (how_ == behaviour::closeAtOnce) continue;  // closed as it goes out of scope
        if (how_ == behaviour::sendAByte) asio::write(*peer, asio::buffer("x", 1), ec);
        open.push_back(std::move(peer));
      }
    });
  }
  ~probeListener() {
    // A connection of its own wakes the accept.
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    // The flag is set before this connection; the other way round, the thread could take it for an
    // ordinary one and block in accept again.
    wake.connect(acceptor_.local_endpoint(), ec);
    // The thread uses the acceptor and the flag, so it must have ended before the members are
    // destroyed.
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  behaviour how_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
uint16_t freeProbePort() {
  // The acceptor closes on return, which is what makes a later connection to the port refused.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

TEST(ProbeTCP, TellsOpenDataAndClosedApart) {
  struct holdCase {
    probeListener::behaviour how;
    tcpProbeResult::outcome end;
  };
  const std::vector<holdCase> cases = {
      {probeListener::behaviour::keepOpen, tcpProbeResult::open},
      {probeListener::behaviour::sendAByte, tcpProbeResult::data},
      {probeListener::behaviour::closeAtOnce, tcpProbeResult::closed},
  };
  for (const holdCase& c : cases) {
    probeListener listener("127.0.0.1", c.how);
    // The open case has to sit through the whole watch, so it gets a short one. The other two
    // should end early, and their 10 seconds only leave room for a slow machine.
    tcpProbeResult r = probeTCP({probeIP("127.0.0.1")}, listener.port(), milliseconds(5000),
                                milliseconds(c.end == tcpProbeResult::open ? 300 : 10000));
    EXPECT_EQ(r.end, c.end) << r.error.text();
    EXPECT_EQ(r.connected, probeIP("127.0.0.1"));
    // A close after connecting still fills in error, with what the close looked like, although
    // connected is set.
    if (c.end == tcpProbeResult::closed) {
      EXPECT_FALSE(r.error.ok());
    } else {
      EXPECT_TRUE(r.error.ok()) << r.error.text();
    }
  }
}

// The listener closes each connection at once, yet the result is open: with a watch of zero the
// probe does not wait to see the close.
TEST(ProbeTCP, WithoutAWatchAConnectionIsOpen) {
  probeListener listener("127.0.0.1", probeListener::behaviour::closeAtOnce);
  tcpProbeResult r =
      probeTCP({probeIP("127.0.0.1")}, listener.port(), milliseconds(5000), milliseconds(0));
  EXPECT_EQ(r.end, tcpProbeResult::open) << r.error.text();
}

TEST(ProbeTCP, ARefusingAddressGivesWayToTheNext) {
  // The same port on 127.0.0.3, where nothing listens, then on 127.0.0.1 and ::1.
  probeListener v4("127.0.0.1", probeListener::behaviour::keepOpen);
  tcpProbeResult r = probeTCP({probeIP("127.0.0.3"), probeIP("127.0.0.1")}, v4.port(),
                              milliseconds(5000), milliseconds(0));
  EXPECT_EQ(r.end, tcpProbeResult::open) << r.error.text();
  EXPECT_EQ(r.connected, probeIP("127.0.0.1"));

  // Here the next address is of the other family, so the probe must handle IPv4 and IPv6 in one
  // list.
  probeListener v6("::1", probeListener::behaviour::sendAByte);
  r = probeTCP({probeIP("127.0.0.3"), probeIP("::1")}, v6.port(), milliseconds(5000),
               milliseconds(10000));
  EXPECT_EQ(r.end, tcpProbeResult::data) << r.error.text();
  EXPECT_EQ(r.connected, probeIP("::1"));

  // Every address refusing: the reason is the system's.
  r = probeTCP({probeIP("127.0.0.3"), probeIP("127.0.0.1")}, freeProbePort(), milliseconds(5000),
               milliseconds(0));
  EXPECT_EQ(r.end, tcpProbeResult::failed);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // system's wording open.
  EXPECT_EQ(r.error.text().rfind("connect: ", 0), 0u) << r.error.text();
  EXPECT_FALSE(r.connected);

  // This port does have a listener, so the failure comes from the empty address list alone.
  r = probeTCP({}, v4.port(), milliseconds(5000), milliseconds(0));
  EXPECT_EQ(r.end, tcpProbeResult::failed);
}

// A UDP service on one address that answers every datagram, on a thread of its own.
class probeEcho {
 public:
  explicit probeEcho(std::string_view address)
      : socket_(io_, udp::endpoint(asio::ip::make_address(address), 0)) {
    thread_ = std::thread([this] {
      char buf[2048];
      for (;;) {
        udp::endpoint from;
        boost::system::error_code ec;
        // Fills in from with the sender's address, which is where the answer goes.
        size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
        if (ec || stop_) return;
        socket_.send_to(asio::buffer(buf, n), from, 0, ec);
      }
    });
  }
  ~probeEcho() {
    // A datagram of its own wakes the receive.
    stop_ = true;
    boost::system::error_code ec;
    // The waking socket takes its protocol from the service's endpoint, as an IPv4 socket could
    // not send to ::1.
    udp::socket wake(io_, udp::endpoint(socket_.local_endpoint().protocol(), 0));
    // With the flag already set, this datagram ends the loop instead of being echoed.
    wake.send_to(asio::buffer("stop", 4), socket_.local_endpoint(), 0, ec);
    thread_.join();
  }
  uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  udp::socket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ProbeUDP, AnAnswerOnIPv6AfterAnAddressThatRefuses) {
  probeEcho echo("::1");
  // 127.0.0.1 at that port has nobody: the port-unreachable report moves on to ::1.
  udpProbeResult r =
      probeUDP({probeIP("127.0.0.1"), probeIP("::1")}, echo.port(), "ping", milliseconds(5000));
  EXPECT_EQ(r.end, udpProbeResult::answered) << r.error.text();
  // With no further address to try, the same refusal becomes the result, rather than silent.
  r = probeUDP({probeIP("127.0.0.1")}, echo.port(), "ping", milliseconds(5000));
  EXPECT_EQ(r.end, udpProbeResult::refused) << r.error.text();
  // With no address nothing can be sent, which counts as failed and not as silent.
  r = probeUDP({}, echo.port(), "ping", milliseconds(5000));
  EXPECT_EQ(r.end, udpProbeResult::failed);
}

}  // namespace
}  // namespace orvane::platform
