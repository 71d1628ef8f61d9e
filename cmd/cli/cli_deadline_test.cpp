// How long the command line waits for a client that does not serve it: a channel that takes no
// connection (or never answers the hello), and one that takes the request and never answers,
// against a real local channel.
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "platform/local_channel.h"
#include "testing/temp_dir.h"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;

TEST(CLIDeadlines, AChannelThatTakesNoConnection) {
  test_support::TempDir dir;
  Result<std::unique_ptr<platform::LocalListener>> l = platform::listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  // Nobody accepts: connections wait in the socket's backlog (or take the one pipe instance)
  // until it is full.
  std::vector<std::unique_ptr<connection>> waiting;
  std::optional<Error> refused;
  for (int i = 0; i < 64 && !refused; ++i) {
    auto c = std::async(std::launch::async,
                        [&] { return connectToClient(dir.path(), {.connect = 200ms}); });
    if (c.wait_for(20s) != std::future_status::ready) {
      l.value()->close();
      l.value().reset();  // the listening socket goes, and the connect with it
      FAIL() << "connect " << i << " waits on";
    }
    Result<std::unique_ptr<connection>> got = c.get();
    if (got.ok()) {
      ASSERT_TRUE(got.value()) << "nobody listens";
      waiting.push_back(std::move(got.value()));
    } else {
      refused = got.error();
    }
  }
  ASSERT_TRUE(refused) << "64 connections waiting, none refused";
  EXPECT_EQ(refused->text(),
            "client không nhận kết nối trong 1 giây (client có thể bị treo, hoặc đang bận với các "
            "kết nối khác)");
  l.value()->close();
}

TEST(CLIDeadlines, AClientThatNeverAnswers) {
  test_support::TempDir dir;
  Result<std::unique_ptr<platform::LocalListener>> l = platform::listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  auto accepted = std::async(std::launch::async, [&]() {
    Result<std::unique_ptr<platform::LocalConnection>> c = l.value()->accept();
    if (c.ok() && c.value()) {
      Result<std::optional<std::string>> hello = platform::readFrame(*c.value(), 1 << 20, 10s, 10s);
      channelReply answer;
      answer.Hello = channelHello{kChannelProtocol, kOldestChannelProtocol, "p", "v"};
      if (hello.ok() && hello.value()) {
        (void)platform::writeFrame(*c.value(), json::encode(answer), 10s);
      }
    }
    return c;
  });
  Result<std::unique_ptr<connection>> client =
      connectToClient(dir.path(), {.connect = 10s, .overall = 300ms});
  ASSERT_TRUE(client.ok() && client.value()) << (client.ok() ? "nobody" : client.error().text());
  Result<std::unique_ptr<platform::LocalConnection>> server = accepted.get();
  ASSERT_TRUE(server.ok() && server.value());
  // The hello is answered; the request comes, and then one byte of a reply at a time, far apart:
  // the reply is late.
  auto trickle = std::async(std::launch::async, [&] {
    Result<std::optional<std::string>> request =
        platform::readFrame(*server.value(), 1 << 20, 10s, 10s);
    if (!request.ok() || !request.value()) return;
    for (char b : std::string("\0\0\0\x10{\"status\":200...", 20)) {
      if (!server.value()->write(std::string_view(&b, 1), 1s).ok()) return;
      char ignored;
      if (server.value()->read(&ignored, 1, 100ms).ok()) return;  // the client went away
    }
  });
  parsedArgs status = parseArgs({"status"});
  ASSERT_TRUE(status.call);
  std::string err;
  terminalIO io;
  io.out = [](std::string_view) {};
  io.err = [&](std::string_view s) { err += s; };
  EXPECT_EQ(runCommand(*status.call, client.value().get(), io), kRefused);
  EXPECT_EQ(err, "Không kết nối được client: client không trả lời trong 1 giây\n");
  client.value().reset();
  trickle.get();
  l.value()->close();
}

// logs --follow goes on past the overall deadline: each look gets a whole command's time, so a
// follow ends only when it is ended.
TEST(CLIDeadlines, AFollowOutlivesTheOverallDeadline) {
  test_support::TempDir dir;
  Result<std::unique_ptr<platform::LocalListener>> l = platform::listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  auto served = std::async(std::launch::async, [&] {
    Result<std::unique_ptr<platform::LocalConnection>> c = l.value()->accept();
    if (!c.ok() || !c.value()) return 0;
    int requests = 0;
    for (;;) {
      Result<std::optional<std::string>> frame = platform::readFrame(*c.value(), 1 << 20, 10s, 10s);
      if (!frame.ok() || !frame.value()) return requests;
      std::optional<channelRequest> r = decodeChannelRequest(*frame.value());
      channelReply answer;
      if (r && r->Hello) {
        answer.Hello = channelHello{kChannelProtocol, kOldestChannelProtocol, "p", "v"};
      } else {
        ++requests;
        answer.Body =
            R"({"lines":["line )" + std::to_string(requests) + R"("],"status":"running"})";
        answer.Status = 200;
      }
      if (!platform::writeFrame(*c.value(), json::encode(answer), 10s).ok()) return requests;
    }
  });
  Result<std::unique_ptr<connection>> client =
      connectToClient(dir.path(), {.connect = 10s, .overall = 300ms});
  ASSERT_TRUE(client.ok() && client.value()) << (client.ok() ? "nobody" : client.error().text());
  parsedArgs follow = parseArgs({"logs", "game", "--follow"});
  ASSERT_TRUE(follow.call);
  std::string out, err;
  int looks = 0;
  terminalIO io;
  io.out = [&](std::string_view s) { out += s; };
  io.err = [&](std::string_view s) { err += s; };
  io.keepFollowing = [&] {
    std::this_thread::sleep_for(200ms);  // four of them: past the 300 ms of the whole command
    return ++looks < 4;
  };
  EXPECT_EQ(runCommand(*follow.call, client.value().get(), io), kDone) << err;
  EXPECT_EQ(out, "line 1\nline 2\nline 3\nline 4\n");
  client.value().reset();
  EXPECT_EQ(served.get(), 4);
  l.value()->close();
}

}  // namespace
}  // namespace orvane::cli
