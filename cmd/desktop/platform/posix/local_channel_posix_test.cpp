// The POSIX channel's access rules: the folder and socket modes, a socket left by a killed client,
// and a process of another user (tests run as root here, so a forked child can become "nobody").
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/paths.h"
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

// What a process of `nobody` saw of the socket (the exit status of the forked child that tried).
enum nobodySaw {
  kRefused = 10,   // connect refused with EACCES
  kClosed = 11,    // connected, and the server had ended the connection unanswered
  kAnswered = 12,  // connected, and the server sent something
  kKeptOpen = 13,  // connected, and the connection was still open, unanswered
  kFailed = 14,    // another failure (setuid, socket, connect)
};

// In a forked child that becomes `nobody`: connects to the socket and sends a request frame.
// Once it has, the parent runs `meanwhile` (not when the connect failed), then the child looks
// at its connection at once, without waiting: `meanwhile` is what must have brought about the
// server's answer or close. The child ignores SIGPIPE and writes with MSG_NOSIGNAL: the server
// may have closed the connection before the frame is sent, which is "closed", not a signal.
int asNobody(const std::string& socketPath, const std::function<void()>& meanwhile) {
  int talk[2];  // the child says "connected"; the parent's end closing says "look now"
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk) != 0) return -1000;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    ::close(talk[0]);  // the parent's end, so that its closing ends the wait below
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kFailed);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) ::_exit(kFailed);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::_exit(errno == EACCES ? kRefused : kFailed);
    }
    const char frame[] = "\0\0\0\x20{\"method\":\"GET\",\"path\":\"state\"}";
    (void)::send(fd, frame, sizeof frame - 1, MSG_NOSIGNAL);  // EPIPE when closed already
    char c = 'c';
    if (::send(talk[1], &c, 1, MSG_NOSIGNAL) != 1) ::_exit(kFailed);
    while (::recv(talk[1], &c, 1, 0) > 0) {
    }
    // The end of the stream, or a reset (the server closed it with the frame unread): closed.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) ::_exit(kKeptOpen);
    ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n > 0) ::_exit(kAnswered);
    ::_exit(n == 0 || errno == ECONNRESET ? kClosed : kFailed);
  }
  ::close(talk[1]);
  char c;
  if (pid > 0 && ::recv(talk[0], &c, 1, 0) == 1) meanwhile();
  ::close(talk[0]);
  if (pid < 0) return -1000;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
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
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = localChannelName(dir.path());
  std::memcpy(addr.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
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
  const char* kSawCodes =
      "10 refused, 11 closed, 12 answered, 13 kept open, 14 failed, negative: "
      "the signal that ended the child";

  // The modes keep the other user out...
  EXPECT_EQ(asNobody(path, [] {}), kRefused) << kSawCodes;
  // ...and with them opened up, the peer's uid still does: accepted by the system, closed
  // unanswered by the listener, which goes on waiting for this user's connection. The listener
  // takes connections in the order they came: once it has accepted this user's, the other's has
  // been dealt with, and is closed already.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  int saw = asNobody(path, [&] {
    Result<std::unique_ptr<LocalConnection>> mine = connectLocalChannel(dir.path(), 10s);
    ASSERT_TRUE(mine.ok() && mine.value());
    Result<std::unique_ptr<LocalConnection>> s = accepted.get();
    ASSERT_TRUE(s.ok() && s.value());
    ASSERT_TRUE(writeFrame(*mine.value(), "mine", 10s).ok());
    Result<std::optional<std::string>> got = readFrame(*s.value(), 100, 10s, 10s);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), "mine") << "this user's connection is the one accepted";
  });
  EXPECT_EQ(saw, kClosed) << kSawCodes;
  l.value()->close();
}

}  // namespace
}  // namespace orvane::platform
