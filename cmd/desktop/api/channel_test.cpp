// The control API on the local channel, in process: requests and replies as frames, the frames
// that close a connection, several clients, and the stop.
#include "api/channel.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app.h"
#include "testing/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class ChannelServer : public ::testing::Test {
 protected:
  void SetUp() override {
    a.dir = dir.path();
    Result<std::unique_ptr<channelServer>> s = channelServer::start(a);
    ASSERT_TRUE(s.ok()) << s.error().text();
    server = std::move(s.value());
  }

  std::unique_ptr<platform::LocalConnection> connect() {
    Result<std::unique_ptr<platform::LocalConnection>> c = platform::connectLocalChannel(a.dir);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? std::move(c.value()) : nullptr;
  }

  // Sends one request frame and returns the decoded reply, or null when the connection ended.
  static nlohmann::json ask(platform::LocalConnection& c, const std::string& frame) {
    EXPECT_TRUE(platform::writeFrame(c, frame).ok());
    Result<std::optional<std::string>> reply = platform::readFrame(c, 64 << 20, 10s);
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
    ASSERT_TRUE(c->write(t.bytes).ok()) << t.what;
    // Nothing more comes. Ending the stream ends this side's reads too, so for this frame the read
    // shows only that no reply came.
    if (t.what == "cut short") c->shutdown();
    Result<std::optional<std::string>> reply = platform::readFrame(*c, 1 << 20, kClosedAtOnce);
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
    Result<std::optional<std::string>> end = platform::readFrame(*c, 1 << 20, 10s);
    EXPECT_TRUE(end.ok() && !end.value()) << "the connection ended";
  }
  Result<std::unique_ptr<platform::LocalConnection>> after = platform::connectLocalChannel(a.dir);
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(after.value(), nullptr) << "nobody listens once stopped";
}

}  // namespace
}  // namespace orvane
