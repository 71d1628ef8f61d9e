// The local channel on either platform: no listener, frames through a real connection, and the
// frames readFrame refuses.
#include "platform/local_channel.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "testing/blocking_call.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(LocalChannel, NobodyListeningIsNoClient) {
  test_support::TempDir dir;
  Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(dir.path(), 10s);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c.value(), nullptr);
  c = connectLocalChannel(dir.at("missing"), 10s);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c.value(), nullptr);
}

// The channel is the instance lock's: every spelling of a folder that takes the same lock
// reaches the same channel, and another folder (another lock) another one.
TEST(LocalChannel, NamesFollowTheInstanceLock) {
  test_support::TempDir one, two;
  ASSERT_TRUE(createDirectories(one.at("sub")).ok());
  Result<std::unique_ptr<InstanceLock>> held = InstanceLock::acquire(one.path());
  ASSERT_TRUE(held.ok() && held.value());
  Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(one.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  // The accepted ends stay open: a named pipe whose every instance has gone is gone until the
  // next accept makes one, and a connect in between would find nobody.
  std::vector<std::unique_ptr<LocalConnection>> served;
  for (const std::string& spelling : {one.path() + "/.", one.at("sub") + "/.."}) {
    Result<std::unique_ptr<InstanceLock>> again = InstanceLock::acquire(spelling);
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again.value(), nullptr) << spelling << ": the same folder's lock";
    auto accepted = std::async(std::launch::async, [&] { return l.value()->accept(); });
    Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(spelling, 10s);
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_NE(c.value(), nullptr) << spelling << ": the same folder's channel";
    if (!c.value()) l.value()->close();
    Result<std::unique_ptr<LocalConnection>> s = accepted.get();
    ASSERT_TRUE(s.ok() && s.value());
    served.push_back(std::move(s.value()));
  }
  Result<std::unique_ptr<InstanceLock>> other = InstanceLock::acquire(two.path());
  ASSERT_TRUE(other.ok() && other.value()) << "another folder, another lock";
  Result<std::unique_ptr<LocalConnection>> none = connectLocalChannel(two.path(), 10s);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none.value(), nullptr) << "another folder, another channel: nobody listens there";
  EXPECT_NE(localChannelName(one.path()), localChannelName(two.path()));
  l.value()->close();
}

// A listener and one accepted connection whose client end the test drives.
struct connectedPair {
  test_support::TempDir dir;
  std::unique_ptr<LocalListener> listener;
  std::unique_ptr<LocalConnection> client, server;

  connectedPair() {
    Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(dir.path());
    EXPECT_TRUE(l.ok()) << l.error().text();
    if (!l.ok()) return;
    listener = std::move(l.value());
    auto accepted = std::async(std::launch::async, [this] { return listener->accept(); });
    Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(dir.path(), 10s);
    EXPECT_TRUE(c.ok() && c.value()) << (c.ok() ? "nobody listens" : c.error().text());
    if (c.ok()) client = std::move(c.value());
    Result<std::unique_ptr<LocalConnection>> s = accepted.get();
    EXPECT_TRUE(s.ok() && s.value());
    if (s.ok()) server = std::move(s.value());
  }
  ~connectedPair() {
    if (listener) listener->close();
  }
};

TEST(LocalChannel, FramesGoBothWays) {
  connectedPair p;
  ASSERT_TRUE(p.client && p.server);
  const std::string big(3 << 20, 'x');  // more than any pipe buffer
  auto sent = std::async(std::launch::async, [&] { return writeFrame(*p.client, big, 10s).ok(); });
  Result<std::optional<std::string>> got = readFrame(*p.server, 4 << 20, 10s, 10s);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), big);
  EXPECT_TRUE(sent.get());
  ASSERT_TRUE(writeFrame(*p.server, "answer", 10s).ok());
  got = readFrame(*p.client, 100, 10s, 10s);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), "answer");

  p.client.reset();  // the end of the stream between frames
  got = readFrame(*p.server, 100, 10s, 10s);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), std::nullopt);
}

TEST(LocalChannel, RefusedFrames) {
  struct testCase {
    std::string what, bytes, error;
    bool closeAfter;
  } cases[] = {
      {"longer than the limit", std::string("\0\0\0\x65", 4) + "x", "frame of 101 bytes", false},
      {"empty", std::string(4, '\0'), "empty frame", false},
      {"header cut short", std::string("\0\0", 2), "frame cut short", true},
      {"payload cut short", std::string("\0\0\0\x05", 4) + "abc", "frame cut short", true},
  };
  for (const testCase& t : cases) {
    connectedPair p;
    ASSERT_TRUE(p.client && p.server);
    ASSERT_TRUE(p.client->write(t.bytes, 10s).ok());
    if (t.closeAfter) p.client.reset();
    Result<std::optional<std::string>> got = readFrame(*p.server, 100, 10s, 10s);
    ASSERT_FALSE(got.ok()) << t.what;
    EXPECT_NE(got.error().text().find(t.error), std::string::npos)
        << t.what << ": " << got.error().text();
  }
  connectedPair silent;
  ASSERT_TRUE(silent.server);
  Result<std::optional<std::string>> got = readFrame(*silent.server, 100, 100ms, 100ms);
  EXPECT_FALSE(got.ok()) << "nothing within the time limit";
}

TEST(LocalChannel, ShutdownEndsAReadAndCloseEndsAccept) {
  connectedPair p;
  ASSERT_TRUE(p.client && p.server);
  test_support::blockingCall read, accept;
  auto reading = std::async(std::launch::async, [&] {
    read.entering();
    return readFrame(*p.server, 100, 30s, 30s);
  });
  EXPECT_TRUE(read.waitUntilBlocked());
  p.server->shutdown();
  Result<std::optional<std::string>> got = reading.get();
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), std::nullopt);

  auto accepting = std::async(std::launch::async, [&] {
    accept.entering();
    return p.listener->accept();
  });
  EXPECT_TRUE(accept.waitUntilBlocked());
  p.listener->close();
  Result<std::unique_ptr<LocalConnection>> none = accepting.get();
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none.value(), nullptr);
}

// One deadline for the whole frame: a peer that sends a byte at a time, each well within any
// per-read limit, is cut when the frame's time is up.
TEST(LocalChannel, AFrameHasOneDeadlineNotOnePerRead) {
  connectedPair p;
  ASSERT_TRUE(p.client && p.server);
  std::atomic<bool> done{false};
  auto trickle = std::async(std::launch::async, [&] {
    const std::string frame = std::string("\0\0\0\x64", 4) + std::string(100, 'x');
    for (char b : frame) {
      if (done || !p.client->write(std::string_view(&b, 1), 1s).ok()) return;
      std::this_thread::sleep_for(20ms);  // the trickle itself: 2 s for the whole frame
    }
  });
  Result<std::optional<std::string>> got = readFrame(*p.server, 1000, 10s, 300ms);
  done = true;
  ASSERT_FALSE(got.ok()) << "the frame came whole";
  EXPECT_EQ(got.error().kind(), faultKind::network) << got.error().text();
  trickle.get();
}

// A writer does not wait longer than its limit for a peer that never reads.
TEST(LocalChannel, AWriteToAPeerThatDoesNotReadEnds) {
  connectedPair p;
  ASSERT_TRUE(p.client && p.server);
  auto written = std::async(
      std::launch::async, [&] { return writeFrame(*p.server, std::string(8 << 20, 'x'), 300ms); });
  if (written.wait_for(20s) != std::future_status::ready) {
    p.server->shutdown();  // so that the test ends
    FAIL() << "the write waits for the reader";
  }
  Status s = written.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), faultKind::network) << s.text();
}

// A listener that accepts nobody: connecting gives up after its limit (once the socket's backlog
// is full, or the one pipe instance is taken) with a time-out, not an error of its own or a wait
// without end.
TEST(LocalChannel, ConnectingGivesUpAfterItsLimit) {
  test_support::TempDir dir;
  Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  std::vector<std::unique_ptr<LocalConnection>> waiting;
  std::optional<Error> refused;
  for (int i = 0; i < 64 && !refused; ++i) {
    auto c = std::async(std::launch::async, [&] { return connectLocalChannel(dir.path(), 200ms); });
    if (c.wait_for(20s) != std::future_status::ready) {
      l.value()->close();
      l.value().reset();  // the listening socket goes, and the connect with it
      FAIL() << "connect " << i << " waits on";
    }
    Result<std::unique_ptr<LocalConnection>> got = c.get();
    if (!got.ok()) {
      refused = got.error();
    } else {
      ASSERT_TRUE(got.value()) << "nobody listens";
      waiting.push_back(std::move(got.value()));
    }
  }
  ASSERT_TRUE(refused) << "64 connections waiting, none refused";
  EXPECT_EQ(refused->kind(), faultKind::network) << refused->text();
  l.value()->close();
}

// servedByThisProgram, in memory: where the command line on Windows lets the pipe's server be.
TEST(LocalChannel, ThisProgramServesFromItsFolderOrUnderItsName) {
  const std::string own = "C:\\Program Files\\Portwarren Orvane\\portwarren-orvane.exe";
  struct testCase {
    std::string server;
    bool trusted;
  } cases[] = {
      {"C:\\Program Files\\Portwarren Orvane\\portwarren-orvane-desktop.exe", true},
      {"c:\\program files\\portwarren orvane\\anything.exe", true},  // the same folder
      {"D:\\Downloads\\portwarren-orvane-desktop.exe", true},
      {"D:\\Downloads\\Portwarren-Orvane-Desktop-2.4.10.EXE", true},
      {"D:\\Downloads\\portwarren-orvane-desktop-2.4.exe", false},
      {"D:\\Downloads\\portwarren-orvane-desktop-x.y.z.exe", false},
      {"D:\\Downloads\\portwarren-orvane-desktop.exe.exe", false},
      {"D:\\Downloads\\portwarren-orvane-desktopx.exe", false},
      {"D:\\Downloads\\portwarren-orvane.exe", false},
      {"C:\\Program Files\\Portwarren Orvane\\sub\\other.exe", false},
      {"C:\\Program Files\\Portwarren Orvane Evil\\other.exe", false},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\steal.exe", false},
      {"", false},
  };
  for (const testCase& t : cases) {
    EXPECT_EQ(servedByThisProgram(t.server, own), t.trusted) << t.server;
  }
  EXPECT_FALSE(servedByThisProgram("other.exe", "portwarren-orvane.exe"))
      << "no folder is no folder in common";
}

}  // namespace
}  // namespace orvane::platform
