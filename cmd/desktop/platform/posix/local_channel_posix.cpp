#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/instance_lock.h"
#include "platform/local_channel.h"
#include "platform/posix/posix_error.h"

namespace orvane::platform {
namespace {

// The uid of the process at the other end of a connected socket, or -1.
long peerUid(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

// The address of the socket at path. A path longer than an address holds (about 108 bytes) is
// reached through the folder: "/proc/self/fd/<descriptor of the folder>/client.sock", with the
// folder kept open in dirFd until the bind or connect is done.
struct socketAddress {
  sockaddr_un addr{};
  int dirFd = -1;

  socketAddress() = default;
  socketAddress(const socketAddress&) = delete;
  socketAddress& operator=(const socketAddress&) = delete;
  ~socketAddress() {
    if (dirFd >= 0) ::close(dirFd);
  }

  // 0, or the errno of opening the folder (ENAMETOOLONG when even that name does not fit).
  int set(const std::string& path) {
    addr.sun_family = AF_UNIX;
    std::string name = path;
    if (name.size() >= sizeof addr.sun_path) {
      size_t slash = path.find_last_of('/');  // there is one: localChannelName joins a folder
      std::string dir = path.substr(0, slash);
      dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) return errno;
      name = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
      if (name.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    }
    std::memcpy(addr.sun_path, name.data(), name.size());
    return 0;
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

class socketConnection final : public LocalConnection {
 public:
  explicit socketConnection(int fd) : fd_(fd) {}
  ~socketConnection() override { ::close(fd_); }

  Result<size_t> read(char* buf, size_t n, std::chrono::milliseconds timeout) override {
    if (shut_) return size_t{0};
    if (Status s = waitFor(POLLIN, timeout); !s.ok()) return s.error();
    ssize_t got;
    do {
      got = ::recv(fd_, buf, n, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      if (errno == ECONNRESET) return size_t{0};
      return posixError("read", "control channel", errno);
    }
    return static_cast<size_t>(got);
  }

  Status write(std::string_view data, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
      if (shut_) return Error("control channel: closed while writing");
      ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          return posixError("write", "control channel", errno);
        }
        // The other side's buffer is full: wait for it to read, until the deadline.
        const auto now = std::chrono::steady_clock::now();
        const auto wait = now >= deadline
                              ? std::chrono::milliseconds(0)
                              : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (wait.count() == 0) {
          return Error("control channel: the other side took nothing within the time limit",
                       faultKind::network);
        }
        if (Status s = waitFor(POLLOUT, wait); !s.ok()) return s.error();
        continue;
      }
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return {};
  }

  void shutdown() override {
    shut_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // a poll in progress sees the end at once
  }

 private:
  // Waits until the socket is ready for `events` (or at its end) within timeout.
  Status waitFor(short events, std::chrono::milliseconds timeout) {
    pollfd p{fd_, events, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const int wait =
          now >= deadline
              ? 0
              : static_cast<int>(std::min<int64_t>(
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(),
                    INT32_MAX));
      const int rc = ::poll(&p, 1, wait);
      if (rc > 0) return {};
      if (rc == 0) {
        return Error("control channel: nothing moved within the time limit", faultKind::network);
      }
      if (errno != EINTR) return posixError("poll", "control channel", errno);
    }
  }

  int fd_;
  std::atomic<bool> shut_{false};
};

class socketListener final : public LocalListener {
 public:
  socketListener(int fd, int wakeRead, int wakeWrite, std::string path, ino_t inode)
      : fd_(fd),
        wakeRead_(wakeRead),
        wakeWrite_(wakeWrite),
        path_(std::move(path)),
        inode_(inode) {}

  ~socketListener() override {
    // Only the socket this listener made: nothing else can have replaced it while the folder's
    // lock is held, but a test may have moved things around.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

  Result<std::unique_ptr<LocalConnection>> accept() override {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      int rc = ::poll(p, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return posixError("poll", path_, errno);
      }
      if (closed_ || (p[1].revents != 0)) return std::unique_ptr<LocalConnection>();
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return posixError("accept", path_, errno);
      }
      // The socket's mode already keeps other users out; the peer's uid is checked all the same
      // (a folder or socket whose mode was changed afterwards, root's processes).
      if (peerUid(c) != static_cast<long>(::geteuid())) {
        ::close(c);
        continue;
      }
      return std::unique_ptr<LocalConnection>(std::make_unique<socketConnection>(c));
    }
  }

  void close() override {
    closed_ = true;
    char b = 1;
    ssize_t n;
    do {
      n = ::write(wakeWrite_, &b, 1);
    } while (n < 0 && errno == EINTR);
  }

 private:
  int fd_, wakeRead_, wakeWrite_;
  std::string path_;
  ino_t inode_;
  std::atomic<bool> closed_{false};
};

}  // namespace

bool connectionsHoldTheName() { return false; }

std::string localChannelName(const std::string& dir) {
  std::string lock = instanceLockName(dir);  // ".../client.lock"
  constexpr std::string_view kLockSuffix = ".lock";
  if (lock.size() >= kLockSuffix.size() &&
      std::string_view(lock).substr(lock.size() - kLockSuffix.size()) == kLockSuffix) {
    lock.resize(lock.size() - kLockSuffix.size());
  }
  return lock + ".sock";
}

Result<std::unique_ptr<LocalListener>> listenLocalChannel(const std::string& dir) {
  const std::string path = localChannelName(dir);
  socketAddress addr;
  if (int err = addr.set(path); err != 0) return posixError("open", path, err);

  // The folder: this user's, and closed to everybody else, so nobody else can reach the socket
  // or put one there.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return posixError("stat", dir, errno);
  if (st.st_uid != ::geteuid()) {
    return Error("the data directory belongs to another user: " + dir);
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    return posixError("chmod", dir, errno);
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return posixError("socket", path, errno);
  // A socket left by a client that ended without removing it: safe to replace, since the
  // caller holds the folder's lock. Anything else at that path is left alone.
  struct stat old {};
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) {
      ::close(fd);
      return Error("not a socket, left alone: " + path);
    }
    if (::unlink(path.c_str()) != 0) {
      int err = errno;
      ::close(fd);
      return posixError("remove", path, err);
    }
  }
  if (::bind(fd, addr.get(), sizeof(sockaddr_un)) != 0) {
    int err = errno;
    ::close(fd);
    return posixError("bind", path, err);
  }
  struct stat made {};
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &made) != 0 ||
      ::listen(fd, 16) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return posixError("listen", path, err);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return posixError("pipe", path, err);
  }
  return std::unique_ptr<LocalListener>(
      std::make_unique<socketListener>(fd, wake[0], wake[1], path, made.st_ino));
}

Result<std::unique_ptr<LocalConnection>> connectLocalChannel(const std::string& dir,
                                                             std::chrono::milliseconds timeout) {
  const std::string path = localChannelName(dir);
  socketAddress addr;
  if (int err = addr.set(path); err != 0) {
    // A folder that is not there has no client.
    if (err == ENOENT || err == ENOTDIR) return std::unique_ptr<LocalConnection>();
    return posixError("open", path, err);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return posixError("socket", path, errno);
  // A server whose backlog is full (it accepts nobody) holds a connect until the send time-out,
  // after which it fails with EAGAIN; the time-out is lifted again once connected.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int rc;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto wait = now >= deadline
                          ? std::chrono::microseconds(0)
                          : std::chrono::ceil<std::chrono::microseconds>(deadline - now);
    if (wait.count() == 0) {
      rc = -1;
      errno = EAGAIN;
      break;
    }
    timeval limit{static_cast<time_t>(wait.count() / 1000000),
                  static_cast<suseconds_t>(wait.count() % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    rc = ::connect(fd, addr.get(), sizeof(sockaddr_un));
    if (rc == 0 || errno != EINTR) break;
  }
  if (rc == 0) {
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EINPROGRESS) {
      return Error("control channel: the client did not take the connection within the time limit",
                   faultKind::network);
    }
    // No socket (no client ever ran there, or the folder is missing), or one nobody listens on
    // (left by a client that was killed).
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) {
      return std::unique_ptr<LocalConnection>();
    }
    return posixError("connect", path, err);
  }
  if (peerUid(fd) != static_cast<long>(::geteuid())) {
    ::close(fd);
    return Error("the control channel is served by another user: " + path);
  }
  return std::unique_ptr<LocalConnection>(std::make_unique<socketConnection>(fd));
}

}  // namespace orvane::platform
