// How long the command line waits for a client that does not serve it: a channel that takes no
// connection, and one that takes the request and never answers, against a real local channel.
#include <chrono>
#include <future>
#include <memory>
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
            "the client did not take the connection within 1 s (it may be stuck, or busy with "
            "other connections)");
  l.value()->close();
}

TEST(CLIDeadlines, AClientThatNeverAnswers) {
  test_support::TempDir dir;
  Result<std::unique_ptr<platform::LocalListener>> l = platform::listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  auto accepted = std::async(std::launch::async, [&] { return l.value()->accept(); });
  Result<std::unique_ptr<connection>> client =
      connectToClient(dir.path(), {.connect = 10s, .overall = 300ms});
  ASSERT_TRUE(client.ok() && client.value()) << (client.ok() ? "nobody" : client.error().text());
  Result<std::unique_ptr<platform::LocalConnection>> server = accepted.get();
  ASSERT_TRUE(server.ok() && server.value());
  // The request comes, and then one byte of a reply at a time, far apart: the reply is late.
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
  command status;
  status.name = "status";
  outcome o =
      runCommand(status, *client.value(), [] { return Result<std::string>(std::string()); });
  EXPECT_EQ(o.status, kRefused);
  EXPECT_EQ(o.err, "cannot reach the client: the client did not answer within 1 s\n");
  client.value().reset();
  trickle.get();
  l.value()->close();
}

}  // namespace
}  // namespace orvane::cli
