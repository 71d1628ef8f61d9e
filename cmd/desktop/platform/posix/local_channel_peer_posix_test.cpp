// The connecting side of the POSIX channel's access rule: a socket served by a process of another
// user is refused before anything is sent over it (tests run as root here, so a forked child can
// become "nobody" and serve the data directory's socket name).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/local_channel.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// What the other user's server saw of the one connection it accepted.
enum class otherServerSaw : char {
  nothing = 'n',   // the connection ended with no byte sent
  bytes = 'b',     // something was sent to it
  noClient = 'c',  // nobody connected within its time
  failed = 'f',    // it could not become the other user or serve the socket
};

// A forked child that becomes kOtherUser and listens on socketPath, the way a program of another
// user that took the channel's name first would. It accepts one connection, reads it to its end
// and reports what it saw. Ended and reaped when the object goes, whatever the test did.
class otherUsersServer {
 public:
  explicit otherUsersServer(const std::string& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    int ready[2], report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(report, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here: the test process has other threads.
      auto tell = [&](int fd, otherServerSaw what) {
        char c = static_cast<char>(what);
        (void)!::write(fd, &c, 1);
      };
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
        tell(ready[1], otherServerSaw::failed);
        ::_exit(1);
      }
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          ::listen(fd, 4) != 0) {
        tell(ready[1], otherServerSaw::failed);
        ::_exit(1);
      }
      tell(ready[1], otherServerSaw::nothing);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) {
        tell(report[1], otherServerSaw::noClient);
        ::_exit(0);
      }
      int c = ::accept(fd, nullptr, nullptr);
      timeval limit{30, 0};  // a client that neither writes nor closes
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char b;
      ssize_t n = c < 0 ? -1 : ::read(c, &b, 1);
      tell(report[1], n > 0 ? otherServerSaw::bytes : otherServerSaw::nothing);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    report_ = report[0];
    char c = static_cast<char>(otherServerSaw::failed);
    if (pid_ > 0) (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    listening_ = c == static_cast<char>(otherServerSaw::nothing);
  }

  otherUsersServer(const otherUsersServer&) = delete;
  otherUsersServer& operator=(const otherUsersServer&) = delete;

  ~otherUsersServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }

  bool listening() const { return listening_; }

  // What it saw of its connection, once that connection has ended.
  otherServerSaw saw() {
    char c = static_cast<char>(otherServerSaw::failed);
    if (report_ >= 0) (void)!::read(report_, &c, 1);
    return static_cast<otherServerSaw>(c);
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool listening_ = false;
};

TEST(LocalChannelPosixPeer, AServerOfAnotherUserIsRefusedBeforeAnythingIsSent) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  test_support::TempDir base;
  // The other user's folder, so that its process can make the socket; root reaches it anyway.
  const std::string dir = joinPath(base.path(), "theirs");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
  otherUsersServer server(localChannelName(dir));
  ASSERT_TRUE(server.listening());

  Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(dir, std::chrono::seconds(10));
  if (c.ok() && c.value()) {
    ADD_FAILURE() << "connected to another user's server";
    // What the command line would do next: a sign-in with the password.
    (void)writeFrame(*c.value(), R"({"method":"POST","path":"login","body":"secret"})",
                     std::chrono::seconds(10));
    c.value().reset();
  } else if (c.ok()) {
    ADD_FAILURE() << "found no server";
  } else {
    EXPECT_EQ(c.error().text(),
              "the control channel is served by another user: " + localChannelName(dir));
  }
  EXPECT_EQ(server.saw(), otherServerSaw::nothing) << "the other user's server learnt something";
}

}  // namespace
}  // namespace orvane::platform
