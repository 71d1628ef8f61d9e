// The POSIX channel's access rules: the folder and socket modes, a socket left by a killed client,
// and a process of another user (tests run as root here, so a forked child can become "nobody").
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/paths.h"
#include "platform/posix/unique_fd.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

int modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// In a forked child that becomes `nobody`: connects to the socket, sends a request frame and
// reads. The child's exit status: 10 connect refused with EACCES, 11 connected and the server
// ended the connection unanswered, 12 answered or kept open, 13 another failure.
int asNobody(const std::string& socketPath) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(13);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    timeval limit{5, 0};  // a listener that kept the connection would leave it open
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::_exit(errno == EACCES ? 10 : 13);
    }
    const char frame[] = "\0\0\0\x20{\"method\":\"GET\",\"path\":\"state\"}";
    (void)::write(fd, frame, sizeof frame - 1);
    char b;
    ssize_t n = ::read(fd, &b, 1);
    ::_exit(n <= 0 ? 11 : 12);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LocalChannelPosix, FolderAndSocketAreTheUsersAlone) {
  test_support::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  EXPECT_EQ(modeOf(dir.path()), 0700);
  EXPECT_EQ(modeOf(localChannelName(dir.path())), 0600);
  EXPECT_EQ(localChannelName(dir.path()), dir.at("client.sock"));
  l.value()->close();
  l.value().reset();
  EXPECT_EQ(modeOf(localChannelName(dir.path())), -1) << "the socket goes with the listener";
}

// A socket address holds about 108 bytes; a deeper data directory is served all the same.
TEST(LocalChannelPosix, ALongFolderPathIsServed) {
  test_support::TempDir base;
  std::string dir = base.path();
  while (dir.size() < 200) dir = joinPath(dir, "a-folder-of-a-long-path");
  ASSERT_TRUE(createDirectories(dir).ok());
  Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(dir);
  ASSERT_TRUE(l.ok()) << l.error().text();
  EXPECT_EQ(modeOf(localChannelName(dir)), 0600);
  auto accepted = std::async(std::launch::async, [&] { return l.value()->accept(); });
  Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(dir, 10s);
  ASSERT_TRUE(c.ok()) << c.error().text();
  ASSERT_TRUE(c.value());
  Result<std::unique_ptr<LocalConnection>> s = accepted.get();
  ASSERT_TRUE(s.ok() && s.value());
  ASSERT_TRUE(writeFrame(*c.value(), "hello", 10s).ok());
  Result<std::optional<std::string>> got = readFrame(*s.value(), 100, 10s, 10s);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), "hello");
  l.value()->close();
}

TEST(LocalChannelPosix, SocketOfAKilledClientIsReplacedOtherFilesAreNot) {
  test_support::TempDir dir;
  // What a killed client leaves: a bound socket nobody listens on.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = localChannelName(dir.path());
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fd.reset();
  Result<std::unique_ptr<LocalConnection>> none = connectLocalChannel(dir.path(), 10s);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none.value(), nullptr) << "a socket nobody listens on is no client";

  Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  auto accepted = std::async(std::launch::async, [&] { return l.value()->accept(); });
  Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(dir.path(), 10s);
  ASSERT_TRUE(c.ok() && c.value());
  Result<std::unique_ptr<LocalConnection>> s = accepted.get();
  ASSERT_TRUE(s.ok() && s.value());
  l.value()->close();
  l.value().reset();

  test_support::writeText(path, "not a socket");
  Result<std::unique_ptr<LocalListener>> refused = listenLocalChannel(dir.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("not a socket"), std::string::npos);
  EXPECT_EQ(test_support::readText(path), "not a socket");
}

TEST(LocalChannelPosix, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  test_support::TempDir dir;
  Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  const std::string path = localChannelName(dir.path());
  auto accepted = std::async(std::launch::async, [&] { return l.value()->accept(); });

  // The modes keep the other user out...
  EXPECT_EQ(asNobody(path), 10);
  // ...and with them opened up, the peer's uid still does: accepted by the system, closed
  // unanswered by the listener, which goes on waiting for this user's connection.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(asNobody(path), 11);
  EXPECT_EQ(accepted.wait_for(200ms), std::future_status::timeout);
  Result<std::unique_ptr<LocalConnection>> mine = connectLocalChannel(dir.path(), 10s);
  ASSERT_TRUE(mine.ok() && mine.value());
  Result<std::unique_ptr<LocalConnection>> s = accepted.get();
  ASSERT_TRUE(s.ok() && s.value()) << "this user's connection is the one accepted";
  l.value()->close();
}

}  // namespace
}  // namespace orvane::platform
