// The control API on the local channel, in process: requests and replies as frames, the frames
// that close a connection, several clients, and the stop.
#include "api/channel.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/http.h"
#include "base/json.h"
#include "state/app.h"
#include "state/channel_frames.h"
#include "state/version.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

class ChannelServer : public ::testing::Test {
 protected:
  void SetUp() override {
    a.dir = dir.path();
    Result<std::unique_ptr<channelServer>> s = channelServer::start(a);
    ASSERT_TRUE(s.ok()) << s.error().text();
    server = std::move(s.value());
  }

  std::unique_ptr<platform::LocalConnection> connect() {
    Result<std::unique_ptr<platform::LocalConnection>> c =
        platform::connectLocalChannel(a.dir, 10s);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? std::move(c.value()) : nullptr;
  }

  // Sends one request frame and returns the decoded reply, or null when the connection ended.
  static nlohmann::json ask(platform::LocalConnection& c, const std::string& frame) {
    EXPECT_TRUE(platform::writeFrame(c, frame, 10s).ok());
    Result<std::optional<std::string>> reply = platform::readFrame(c, 64 << 20, 10s, 10s);
    if (!reply.ok() || !reply.value()) return nullptr;
    return nlohmann::json::parse(*reply.value());
  }

  test_support::TempDir dir;
  app a;
  std::unique_ptr<channelServer> server;
};

TEST_F(ChannelServer, AnswersRequestsInTurnOnOneConnection) {
  std::unique_ptr<platform::LocalConnection> c = connect();
  ASSERT_TRUE(c);
  nlohmann::json reply = ask(*c, R"({"method":"GET","path":"state"})");
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["status"], 200);
  nlohmann::json doc = nlohmann::json::parse(reply["body"].get<std::string>());
  EXPECT_TRUE(doc["user"].is_null());
  EXPECT_EQ(doc["tunnels"], nlohmann::json::array());

  reply = ask(*c, R"({"method":"POST","path":"state"})");
  EXPECT_EQ(reply, (nlohmann::json{{"body", "{\"error\":\"not found\"}\n"}, {"status", 404}}));
  // A body reaches the route: this one is read, and the tunnel is unknown.
  reply = ask(*c, R"({"body":"{\"username\":\" \",\"password\":\"x\"}","method":"POST",)"
                  R"("path":"login"})");
  EXPECT_EQ(reply["status"], 400);
  EXPECT_EQ(reply["body"], "{\"error\":\"Username và mật khẩu là bắt buộc\"}\n");
}

// Raw bytes that are not one request: the connection is closed unanswered, at once, and the next
// connection is served as usual. The client waits far less than the server's idle limit (a minute)
// and takes only the end of the stream for a close: a server that waited for another frame
// instead fails here with the client's own time limit.
TEST_F(ChannelServer, MalformedFramesCloseTheConnection) {
  constexpr std::chrono::seconds kClosedAtOnce{5};
  auto header = [](uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff),
                       static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
  };
  auto framed = [&](const std::string& payload) {
    return header(static_cast<uint32_t>(payload.size())) + payload;
  };
  struct testCase {
    std::string what, bytes;
  } cases[] = {
      {"past the 1 MiB limit", header((1u << 20) + 1) + std::string(64, '{')},
      {"empty frame", header(0)},
      {"not JSON", framed("GET /api/state")},
      {"an array", framed(R"(["GET","state"])")},
      {"no method", framed(R"({"path":"state"})")},
      {"a number for the path", framed(R"({"method":"GET","path":1})")},
      {"an object for the body", framed(R"({"method":"POST","path":"login","body":{}})")},
      {"cut short", header(40) + R"({"method":)"},
  };
  for (const testCase& t : cases) {
    std::unique_ptr<platform::LocalConnection> c = connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->write(t.bytes, 10s).ok()) << t.what;
    // Nothing more comes. Ending the stream ends this side's reads too, so for this frame the read
    // shows only that no reply came.
    if (t.what == "cut short") c->shutdown();
    Result<std::optional<std::string>> reply =
        platform::readFrame(*c, 1 << 20, kClosedAtOnce, kClosedAtOnce);
    if (!reply.ok()) {
      ADD_FAILURE() << t.what << ": not closed: " << reply.error().text();
    } else {
      EXPECT_FALSE(reply.value()) << t.what << ": answered";
    }
  }
  std::unique_ptr<platform::LocalConnection> c = connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(ask(*c, R"({"method":"GET","path":"state"})")["status"], 200);
}

// The first frame may be a hello: the answer names this client's protocol and version, the
// connection then serves requests; a protocol the client does not serve is answered, then the
// connection ends. A command line from before the hello sends a request first and is served.
TEST_F(ChannelServer, AHelloFirstIsAnsweredWithTheClientsProtocol) {
  const nlohmann::json ours = {{"oldest", kOldestChannelProtocol},
                               {"program", "portwarren-orvane-desktop"},
                               {"protocol", kChannelProtocol},
                               {"version", kVersion}};
  struct testCase {
    int64_t protocol;
    bool served;
  } cases[] = {
      {kChannelProtocol, true},
      {kOldestChannelProtocol, true},
      {kChannelProtocol + 1, false},
      {kOldestChannelProtocol - 1, false},
  };
  for (const testCase& t : cases) {
    SCOPED_TRACE(t.protocol);
    std::unique_ptr<platform::LocalConnection> c = connect();
    ASSERT_TRUE(c);
    nlohmann::json hello = {
        {"hello", {{"protocol", t.protocol}, {"program", "portwarren-orvane"}, {"version", "x"}}}};
    EXPECT_EQ(ask(*c, hello.dump()), (nlohmann::json{{"hello", ours}}));
    if (t.served) {
      EXPECT_EQ(ask(*c, R"({"method":"GET","path":"state"})")["status"], 200);
    } else {
      Result<std::optional<std::string>> more = platform::readFrame(*c, 1 << 20, 5s, 5s);
      ASSERT_TRUE(more.ok()) << "not closed after the answer: " << more.error().text();
      EXPECT_FALSE(more.value()) << *more.value();
    }
  }

  // A hello after a request, or a second one, ends the connection unanswered.
  const std::string hello =
      nlohmann::json{
          {"hello", {{"protocol", kChannelProtocol}, {"program", "p"}, {"version", "v"}}}}
          .dump();
  std::unique_ptr<platform::LocalConnection> c = connect();
  ASSERT_TRUE(c);
  EXPECT_EQ(ask(*c, R"({"method":"GET","path":"state"})")["status"], 200);
  EXPECT_TRUE(ask(*c, hello).is_null());
  c = connect();
  ASSERT_TRUE(c);
  EXPECT_TRUE(ask(*c, hello).is_object());
  EXPECT_TRUE(ask(*c, hello).is_null());
  // A hello and a request in one frame is neither.
  c = connect();
  ASSERT_TRUE(c);
  nlohmann::json both = nlohmann::json::parse(hello);
  both["method"] = "GET";
  both["path"] = "state";
  EXPECT_TRUE(ask(*c, both.dump()).is_null());
}

// The command line's side of it, against this server: connectToClient is in cmd/cli, which the
// end-to-end tests drive.

TEST_F(ChannelServer, ServesClientsSideBySideAndStopEndsThem) {
  std::vector<std::unique_ptr<platform::LocalConnection>> clients;
  for (size_t i = 0; i < channelServer::kMaxConnections; ++i) {
    clients.push_back(connect());
    ASSERT_TRUE(clients.back());
  }
  // Each open at once; answered in reverse order of connecting.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    EXPECT_EQ(ask(**it, R"({"method":"GET","path":"state"})")["status"], 200);
  }
  auto started = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (auto& c : clients) {
    Result<std::optional<std::string>> end = platform::readFrame(*c, 1 << 20, 10s, 10s);
    EXPECT_TRUE(end.ok() && !end.value()) << "the connection ended";
  }
  Result<std::unique_ptr<platform::LocalConnection>> after =
      platform::connectLocalChannel(a.dir, 10s);
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(after.value(), nullptr) << "nobody listens once stopped";
}

// A server of its own, with small limits and a handler the test writes.
class ChannelLimits : public ::testing::Test {
 protected:
  void serve(channelLimits limits, handler h = nullptr) {
    if (!h) h = [](responseRecorder& w, const request&) { writeJSON(w, 200, json::okObject()); };
    Result<std::unique_ptr<channelServer>> s = channelServer::start(dir.path(), h, limits);
    ASSERT_TRUE(s.ok()) << s.error().text();
    server = std::move(s.value());
  }
  std::unique_ptr<platform::LocalConnection> connect() {
    Result<std::unique_ptr<platform::LocalConnection>> c =
        platform::connectLocalChannel(dir.path(), 10s);
    EXPECT_TRUE(c.ok() && c.value()) << (c.ok() ? "nobody listens" : c.error().text());
    return c.ok() ? std::move(c.value()) : nullptr;
  }
  // Whether the server has ended c: a read sees the end of the stream (not a time-out).
  static bool ended(platform::LocalConnection& c, std::chrono::milliseconds wait) {
    char b;
    Result<size_t> r = c.read(&b, 1, wait);
    return r.ok() && r.value() == 0;
  }

  test_support::TempDir dir;
  std::unique_ptr<channelServer> server;
};

const std::string kStateRequest = R"({"method":"GET","path":"state"})";

// A request sent a byte at a time, each long before the idle limit: cut once the frame's limit is
// up, not kept for as long as the bytes keep coming.
TEST_F(ChannelLimits, ATricklingRequestIsCut) {
  ASSERT_NO_FATAL_FAILURE(serve({.idle = 60s, .frame = 300ms}));
  std::unique_ptr<platform::LocalConnection> c = connect();
  ASSERT_TRUE(c);
  const std::string frame = std::string("\0\0\x03\xe8", 4) + std::string(1000, ' ');
  bool cut = false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (size_t i = 0; i < frame.size() && !cut && std::chrono::steady_clock::now() < end; ++i) {
    // A write that fails, or a read that sees the end (also the trickle's pace: 20 s for the
    // whole frame), says the server closed the connection.
    cut = !c->write(frame.substr(i, 1), 1s).ok() || ended(*c, 20ms);
  }
  EXPECT_TRUE(cut) << "still served after 10 s of trickling";
  EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }));
}

// A client that sends requests and never reads their replies: once a reply cannot be written
// within the write limit, the connection is closed.
TEST_F(ChannelLimits, AClientThatNeverReadsIsCut) {
  ASSERT_NO_FATAL_FAILURE(serve({.write = 300ms}, [](responseRecorder& w, const request&) {
    writeJSON(w, 200, json::Value{{"padding", std::string(64 << 10, 'x')}});
  }));
  std::unique_ptr<platform::LocalConnection> c = connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(eventually([&] { return server->openConnections() == 1; }));
  std::string requests;
  const std::string framed =
      std::string("\0\0\0", 3) + static_cast<char>(kStateRequest.size()) + kStateRequest;
  for (int i = 0; i < 200; ++i) requests += framed;  // replies of 12 MiB, read by nobody
  (void)c->write(requests, 5s);  // stops going in once the server no longer reads
  EXPECT_TRUE(eventually([&] { return server->openConnections() == 0; }))
      << "the server still waits to write";
}

// Eight connections that hold back (a request begun and never finished) and a ninth with a real
// request: the ninth is served at once, the connection that waited longest making room.
TEST_F(ChannelLimits, ConnectionsThatHoldBackDoNotKeepARequestOut) {
  ASSERT_NO_FATAL_FAILURE(serve({.maxConnections = 8, .idle = 60s, .frame = 60s}));
  std::vector<std::unique_ptr<platform::LocalConnection>> holding;
  for (int i = 0; i < 8; ++i) {
    holding.push_back(connect());
    ASSERT_TRUE(holding.back());
    ASSERT_TRUE(holding.back()->write(std::string(1, '\0'), 1s).ok());
    ASSERT_TRUE(eventually([&] { return server->openConnections() == holding.size(); }));
  }
  std::unique_ptr<platform::LocalConnection> c = connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(platform::writeFrame(*c, kStateRequest, 10s).ok());
  Result<std::optional<std::string>> reply = platform::readFrame(*c, 1 << 20, 10s, 10s);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  ASSERT_TRUE(reply.value()) << "closed unanswered";
  EXPECT_EQ(nlohmann::json::parse(*reply.value())["status"], 200);
  EXPECT_TRUE(ended(*holding.front(), 10s)) << "the oldest made room";
  for (size_t i = 1; i < holding.size(); ++i) {
    EXPECT_FALSE(ended(*holding[i], 100ms)) << "connection " << i << " is kept";
  }
}

// stop() called while a request is handled (as an update over the channel does): it lets go of
// the name at once, so that the next program can listen, and the request's caller gets its
// reply, except where an open connection keeps the name (Windows), where it is closed
// unanswered.
TEST_F(ChannelLimits, StopFreesTheNameAndLetsTheReplyOutWhereItCan) {
  std::promise<Status> relisten;
  std::unique_ptr<platform::LocalListener> next;
  ASSERT_NO_FATAL_FAILURE(serve({}, [&](responseRecorder& w, const request&) {
    server->stop();
    Result<std::unique_ptr<platform::LocalListener>> l = platform::listenLocalChannel(dir.path());
    if (l.ok()) next = std::move(l.value());
    relisten.set_value(l.status());
    writeJSON(w, 200, json::okObject());
  }));
  std::unique_ptr<platform::LocalConnection> c = connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(platform::writeFrame(*c, kStateRequest, 10s).ok());
  Result<std::optional<std::string>> reply = platform::readFrame(*c, 1 << 20, 10s, 10s);
  Status listened = relisten.get_future().get();
  EXPECT_TRUE(listened.ok()) << "the next server cannot listen: " << listened.text();
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  if (platform::connectionsHoldTheName()) {
    EXPECT_FALSE(reply.value()) << "answered through an instance that holds the name";
  } else {
    ASSERT_TRUE(reply.value()) << "closed unanswered";
    EXPECT_EQ(nlohmann::json::parse(*reply.value())["status"], 200);
    EXPECT_TRUE(ended(*c, 10s)) << "the connection ends after the reply";
  }
  if (next) next->close();
  server.reset();
}

}  // namespace
}  // namespace orvane
