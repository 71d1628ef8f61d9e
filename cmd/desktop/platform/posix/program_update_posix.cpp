// POSIX half of program_update.h: a second link keeps the running program as P.old while P.new is
// renamed over P, so P names a whole program at every moment; the successor is spawned with the
// client's standard streams and nothing else, from the descriptor its hash was read through; the
// up signal is a file beside the lock file.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/mutex.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/posix/posix_error.h"
#include "platform/program_update.h"

extern char** environ;

namespace orvane::platform {
namespace {

bool updateFileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool hasUpdateSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string upSignalPath(const std::string& dataDir) { return instanceLockName(dataDir) + ".up"; }

class PosixSuccessor : public Successor {
 public:
  explicit PosixSuccessor(pid_t pid) : pid_(pid) {}
  ~PosixSuccessor() override {
    // Collected in the background once it ends, so that it never stays a zombie here.
    if (!ended()) {
      std::thread([pid = pid_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  int64_t pid() const override { return pid_; }
  bool ended() override { return exitStatus().has_value(); }
  std::optional<uint32_t> exitStatus() override {
    MutexLock lock(mu_);
    if (!status_) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) noteEndLocked(status);
      if (done < 0 && errno == ECHILD) status_ = 128 + SIGKILL;  // collected elsewhere
    }
    return status_;
  }
  void kill() override {
    if (ended()) return;
    ::kill(pid_, SIGKILL);
    MutexLock lock(mu_);
    while (!status_) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, 0);
      if (done == pid_) noteEndLocked(status);
      if (done < 0 && errno != EINTR) status_ = 128 + SIGKILL;
    }
  }

 private:
  void noteEndLocked(int status) REQUIRES(mu_) {
    status_ = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                : 128u + static_cast<uint32_t>(WTERMSIG(status));
  }

  const pid_t pid_;
  Mutex mu_;
  std::optional<uint32_t> status_ GUARDED_BY(mu_);
};

// A lock on P.old that removeUpdateLeftovers waits for.
class FlockHold : public PreviousProgramHold {
 public:
  explicit FlockHold(int fd) : fd_(fd) {}
  ~FlockHold() override { ::close(fd_); }

 private:
  const int fd_;
};

// Whether P.old may go: nobody holds it, or the holder let go within `patience`.
bool previousProgramFree(const std::string& previous, std::chrono::milliseconds patience) {
  int fd = ::open(previous.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool free = false;
  while (!(free = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && errno != ENOLCK &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::close(fd);
  return free;
}

// What the child runs between fork and exec: system calls only (another thread of this process
// may have held a lock at the fork). Reports errno on `report` when it cannot run the program.
[[noreturn]] void runSuccessor(int programFd, int report, char** argv, char** envp) {
  sigset_t none;
  sigemptyset(&none);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // The client blocks the stop signals in every thread; the new one starts with none blocked.
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) ::sigaction(sig, &defaults, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Only the standard streams go along: sockets and files opened without O_CLOEXEC (the
  // listener among them) must not outlive this process in the new one. The report pipe and the
  // program's descriptor are close-on-exec.
  unsigned from = 3;
  for (int keep : {std::min(programFd, report), std::max(programFd, report)}) {
    if (keep < static_cast<int>(from)) continue;
    if (keep > static_cast<int>(from)) ::close_range(from, static_cast<unsigned>(keep) - 1, 0);
    from = static_cast<unsigned>(keep) + 1;
  }
  ::close_range(from, ~0U, 0);
  ::fexecve(programFd, argv, envp);
  // A "#!" script's interpreter opens the script as /dev/fd/N, which a close-on-exec descriptor
  // no longer is by then: let it stay open across exec and try again.
  if (errno == ENOENT && ::fcntl(programFd, F_SETFD, 0) == 0) ::fexecve(programFd, argv, envp);
  int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

class FileUpSignal : public UpSignal {
 public:
  explicit FileUpSignal(std::string path) : path_(std::move(path)) {}
  ~FileUpSignal() override { removeFileQuietly(path_); }
  bool raised() override {
    Result<std::optional<uint64_t>> size = fileSize(path_);
    return size.ok() && size.value() && *size.value() > 0;
  }

 private:
  std::string path_;
};

}  // namespace

std::string stagedProgramPath(const std::string& program) { return program + ".new"; }
std::string previousProgramPath(const std::string& program) { return program + ".old"; }

Status stageProgram(const std::string& program, std::string_view data) {
  const std::string staged = stagedProgramPath(program);
  if (Status s = writeFileDurably(staged, data); !s.ok()) return s;
  return makeOwnerExecutable(staged);
}

Status swapInProgram(const std::string& program) {
  const std::string previous = previousProgramPath(program);
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
    return posixError("remove", previous, errno);
  }
  if (::link(program.c_str(), previous.c_str()) != 0) {
    return posixError("link", program + " " + previous, errno);
  }
  if (Status s = replaceFile(stagedProgramPath(program), program); !s.ok()) {
    ::unlink(previous.c_str());
    return s;
  }
  return {};
}

Status restorePreviousProgram(const std::string& program) {
  return replaceFile(previousProgramPath(program), program);
}

std::vector<std::string> removeUpdateLeftovers(const std::string& program,
                                               std::chrono::milliseconds patience) {
  std::vector<std::string> done;
  std::string base = program;
  if (hasUpdateSuffix(program, ".old")) {
    base.resize(program.size() - 4);
    if (!updateFileExists(base) && replaceFile(program, base).ok())
      done.push_back("restored " + base);
  }
  const std::string staged = stagedProgramPath(base);
  if (updateFileExists(staged) && ::unlink(staged.c_str()) == 0)
    done.push_back("removed " + staged);
  // A running file can be removed on POSIX; only a previous program watching its successor
  // keeps P.old, to go back to it.
  const std::string previous = previousProgramPath(base);
  if (updateFileExists(base) && updateFileExists(previous) &&
      previousProgramFree(previous, patience) && ::unlink(previous.c_str()) == 0) {
    done.push_back("removed " + previous);
  }
  return done;
}

Result<std::unique_ptr<PreviousProgramHold>> PreviousProgramHold::take(const std::string& program) {
  const std::string previous = previousProgramPath(program);
  int fd = ::open(previous.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return posixError("open", previous, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return posixError("lock", previous, err);
  }
  return std::unique_ptr<PreviousProgramHold>(new FlockHold(fd));
}

Result<std::unique_ptr<Successor>> Successor::start(
    const HeldFile& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argStrings{program.path()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : env) {
      if (startsWith(entry, name + "=")) replaced = true;
    }
    if (!replaced) envStrings.emplace_back(entry);
  }
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return posixError("pipe", "", errno);
  const int programFd = static_cast<int>(program.native());
  pid_t pid = ::fork();
  if (pid == 0) runSuccessor(programFd, report[1], argv.data(), envp.data());
  int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return posixError("start", program.path(), forkError);
  }
  // Nothing to read once exec has closed the pipe; an errno when the program could not run.
  int err = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return posixError("start", program.path(), err);
  }
  return std::unique_ptr<Successor>(new PosixSuccessor(pid));
}

Result<std::unique_ptr<UpSignal>> UpSignal::create(const std::string& dataDir) {
  const std::string path = upSignalPath(dataDir);
  if (Status s = writeFileDurably(path, ""); !s.ok()) return s.error();
  return std::unique_ptr<UpSignal>(new FileUpSignal(path));
}

void announceUp(const std::string& dataDir) {
  // Only into a signal someone created: never creates the file.
  const std::string path = upSignalPath(dataDir);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  (void)!::write(fd, "up\n", 3);
  ::close(fd);
}

}  // namespace orvane::platform
