// The POSIX half holds every descriptor in a UniqueFd, so a way out through an error closes what
// it opened. Each case below fails after its descriptors are open; repeated, a leak on that way
// out would leave one descriptor per try.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/local_channel.h"
#include "platform/paths.h"
#include "platform/posix/unique_fd.h"
#include "platform/probe.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr int kDescriptorTries = 20;

// The descriptors this process has open now.
int openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (::readdir(dir) != nullptr) ++n;
  ::closedir(dir);
  return n;
}

// A socket bound to a free loopback port that nobody listens on: connecting to it is refused.
UniqueFd boundLoopbackPort(uint16_t& port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return UniqueFd();
  }
  port = ntohs(addr.sin_port);
  return s;
}

TEST(UniqueFdPosix, FailuresCloseWhatTheyOpened) {
  test_support::TempDir dir;
  const std::string folder = joinPath(dir.path(), "folder");
  ASSERT_TRUE(createDirectories(folder).ok());
  // A data directory whose socket's place holds a plain file.
  const std::string squatted = joinPath(dir.path(), "squatted");
  ASSERT_TRUE(createDirectories(squatted).ok());
  ASSERT_TRUE(writeFileDurably(localChannelName(squatted), "not a socket").ok());
  // A data directory with a socket that nobody listens on.
  const std::string deaf = joinPath(dir.path(), "deaf");
  ASSERT_TRUE(createDirectories(deaf).ok());
  UniqueFd deafSocket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  const std::string deafPath = localChannelName(deaf);
  ASSERT_LT(deafPath.size(), sizeof un.sun_path);
  std::memcpy(un.sun_path, deafPath.data(), deafPath.size());
  ASSERT_EQ(::bind(deafSocket.get(), reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
  // The data directory's lock, held, so another acquire is refused.
  Result<std::unique_ptr<InstanceLock>> held = InstanceLock::acquire(dir.path());
  ASSERT_TRUE(held.ok() && held.value() != nullptr);
  uint16_t refusedPort = 0;
  UniqueFd refusing = boundLoopbackPort(refusedPort);
  ASSERT_TRUE(refusing);

  struct failure {
    const char* name;
    std::function<bool()> goes;  // true when it went the way the case means
  };
  const failure cases[] = {
      {"a held folder", [&] { return !HeldFile::openIfExists(folder).ok(); }},
      {"reading a folder", [&] { return !readFileIfExists(folder).ok(); }},
      {"a folder's tail", [&] { return !readFileTail(folder, 10).ok(); }},
      {"a writer never closed", [&] { return FileWriter::create(joinPath(dir.path(), "w")).ok(); }},
      {"a socket's place taken", [&] { return !listenLocalChannel(squatted).ok(); }},
      {"nobody listening",
       [&] {
         auto c = connectLocalChannel(deaf, 5s);
         return c.ok() && c.value() == nullptr;
       }},
      {"a lock held",
       [&] {
         auto l = InstanceLock::acquire(dir.path());
         return l.ok() && l.value() == nullptr;
       }},
      {"a program that is not there",
       [&] {
         ProcessSpec launch;
         launch.program = joinPath(dir.path(), "missing");
         launch.captureOutput = true;
         launch.diesWithParent = true;
         return !Process::start(launch).ok();
       }},
      {"a port that refuses",
       [&] {
         return probeTCP({*ipAddress::parse("127.0.0.1")}, refusedPort, 2s, 0ms).end ==
                tcpProbeResult::failed;
       }},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.goes());  // the first try may open what stays (the lasting thread)
    const int before = openDescriptors();
    for (int i = 0; i < kDescriptorTries; ++i) ASSERT_TRUE(c.goes());
    // Another thread of the test program may open one meanwhile; a leak leaves one per try.
    EXPECT_LT(openDescriptors() - before, kDescriptorTries / 2);
  }
}

}  // namespace
}  // namespace orvane::platform
