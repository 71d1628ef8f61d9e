#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

extern char** environ;

namespace orvane::platform {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

  // The client blocks SIGINT and SIGTERM in every thread, and a spawned child would keep that
  // mask; give it an empty mask and default actions instead. extraFlags adds the group or
  // session choice.
  int resetSignals(short extraFlags) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    int rc = ::posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0) {
      rc = ::posix_spawnattr_setflags(
          &attr_, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
    }
    return rc;
  }

  // Standard input from /dev/null; output to outFd (both streams) or to /dev/null; nothing
  // else of this process reaches the child.
  // stdoutOnly sends standard error to /dev/null instead.
  int setStdio(int outFd, bool stdoutOnly = false) {
    int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (rc != 0) return rc;
    if (outFd >= 0) {
      rc = ::posix_spawn_file_actions_adddup2(&actions_, outFd, 1);
    } else {
      rc = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
      rc = stdoutOnly ? ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0)
                      : ::posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    }
    // Descriptors other subsystems opened without O_CLOEXEC (sockets, files) stay here.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return rc;
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// argv or envp for posix_spawn: pointers into strings that outlive the call.
std::vector<char*> pointerList(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// This process's environment with the given entries replaced or added (the last of several
// entries with one name wins).
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> set;
  for (const auto& [name, value] : overrides) set[name] = value;
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (set.count(std::string(name)) == 0) out.emplace_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

UniqueFd pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  // pidfds are close-on-exec from the start.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  errno = ENOSYS;
  return UniqueFd();
#endif
}

// The shell's convention: the exit code, or 128 plus the number of the signal that ended it.
uint32_t statusOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<uint32_t>(info.si_status);
  return 128 + static_cast<uint32_t>(info.si_status);
}

// A started child: pid_ is this process's own child, the program itself or the keeper that
// leads the program's group; program_ is the program's id, which pid() reports.
class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, pid_t program, UniqueFd outFd)
      : pid_(pid), program_(program), outFd_(std::move(outFd)), pidfd_(pidfdOpen(pid)) {}

  ~PosixProcess() override {
    // Like a Windows job closing: whatever is left of the group ends with the handle. The
    // child has not been reaped, so its id (and the group id) still belong to it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Then the members close the pidfd and the output pipe.
  }

  int64_t pid() const override { return program_; }

  Result<size_t> read(char* buf, size_t n) override {
    if (!outFd_) return size_t{0};
    for (;;) {
      ssize_t got = ::read(outFd_.get(), buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR)
        return posixError("read", "output of process " + std::to_string(program_), errno);
    }
  }

  Result<std::optional<uint32_t>> wait(std::optional<std::chrono::milliseconds> timeout) override {
    if (auto done = poll()) return done;
    if (!timeout) {
      // Blocks without reaping: the zombie keeps the pid and the group id reserved, so a
      // killTree on another thread never signals a stranger.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR)
          return posixError("waiting for", "process " + std::to_string(program_), errno);
      }
      if (auto done = poll()) return done;
      return posixError("waiting for", "process " + std::to_string(program_), ECHILD);
    }
    auto deadline = std::chrono::steady_clock::now() + *timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return poll();
      if (pidfd_) {
        // Readable once the process has ended.
        pollfd p{pidfd_.get(), POLLIN, 0};
        int ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
        int rc = ::poll(&p, 1, ms);
        if (rc < 0 && errno != EINTR) return poll();
      } else {
        // No pidfd (old kernel): short sleeps that grow to a tenth of a second.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
      }
      if (auto done = poll()) return done;
    }
  }

  void killTree() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    // Until the destructor reaps the child, -pid_ still names its group.
    ::kill(-pid_, SIGKILL);
  }

 private:
  // The exit status once the process has ended; nullopt while it runs.
  std::optional<uint32_t> poll() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (status_) return status_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      status_ = statusOf(info);
    }
    return status_;
  }

  const pid_t pid_;       // waited for and collected here; leads the group that killTree ends
  const pid_t program_;   // the program's own process
  const UniqueFd outFd_;  // read end of the merged output pipe, or none
  const UniqueFd pidfd_;  // none when the kernel has no pidfd_open
  Mutex mu_;
  std::optional<uint32_t> status_ GUARDED_BY(mu_);
};

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// What the forked child does before exec, all prepared by the parent. The descriptors are the
// parent's (its UniqueFds own them); the child has its copies and ends by exec or _exit, so no
// destructor runs there.
struct ChildSetup {
  const char* program;
  int programFd;  // close-on-exec; started from instead of `program` when not -1
  char* const* argv;
  char* const* envp;
  const char* workingDir;  // nullptr: stay
  int inFd;                // read end of the input pipe, or -1 for /dev/null
  int outFd;               // write end of the output pipe, or -1 for /dev/null
  int reportFd;            // close-on-exec; receives childReport records
  bool stdoutOnly;         // standard error to /dev/null instead of beside standard output
  bool diesWithParent;
  pid_t parent;
  int parentGone;  // the signal the kernel sends the keeper when the parent ends
};

// What the child writes to the report pipe before exec; the parent reads until every copy of the
// pipe's write end has closed (at exec, or when a keeper has said what it has to say). One
// record is far below PIPE_BUF, so it arrives whole.
struct childReport {
  enum Kind : int32_t { kFailed = 1, kProgramPid = 2 };
  int32_t kind;
  int32_t value;  // the errno of the step that failed, or the program's pid
};

// Signals a keeper passes on to its program, so that it stands in for it.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// The keeper of a child that dies with its parent: it leads the process group, runs the program
// as its own child, passes signals on to it and its exit status back. When the parent ends (the
// kernel sends parentGone, PR_SET_PDEATHSIG), it ends the whole group, so nothing the program
// started outlives the parent either. The signals it waits for are blocked and taken with
// sigwait.
[[noreturn]] void keep(pid_t program, const sigset_t& watch, int parentGone) {
  for (;;) {
    int sig = 0;
    if (::sigwait(&watch, &sig) != 0) continue;
    if (sig == parentGone) {
      ::kill(0, SIGKILL);  // the group: the program, what it started, and this keeper
      ::_exit(137);
    }
    if (sig != SIGCHLD) {
      ::kill(program, sig);
      continue;
    }
    int status = 0;
    pid_t done = ::waitpid(program, &status, WNOHANG);
    if (done == program) {
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status)
                                : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }
  }
}

// Closes every descriptor from 3 up except the two given (either may be -1).
void closeAllBut(int a, int b) {
  if (a > b) std::swap(a, b);
  unsigned from = 3;
  for (int keep : {a, b}) {
    if (keep < static_cast<int>(from)) continue;
    if (keep > static_cast<int>(from)) ::close_range(from, static_cast<unsigned>(keep) - 1, 0);
    from = static_cast<unsigned>(keep) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// Runs the program: from its descriptor when there is one, else by its path.
void execProgram(const ChildSetup& c) {
  if (c.programFd < 0) {
    ::execve(c.program, c.argv, c.envp);
    return;
  }
  ::fexecve(c.programFd, c.argv, c.envp);
  // A "#!" script's interpreter opens the script as /dev/fd/N, which a close-on-exec descriptor
  // no longer is by then (the kernel says ENOENT): let it stay open across exec and try again.
  if (errno == ENOENT && ::fcntl(c.programFd, F_SETFD, 0) == 0) {
    ::fexecve(c.programFd, c.argv, c.envp);
  }
}

// Runs in the child between fork and exec, so it makes system calls only (no allocation, no
// locks: another thread of the parent may have held them at the fork).
[[noreturn]] void runChild(const ChildSetup& c) {
  auto fail = [&c]() {
    childReport failed{childReport::kFailed, errno};
    (void)!::write(c.reportFd, &failed, sizeof failed);
    ::_exit(127);
  };
  sigset_t watch;
  sigemptyset(&watch);
  sigaddset(&watch, SIGCHLD);
  sigaddset(&watch, c.parentGone);
  for (int sig : kForwarded) sigaddset(&watch, sig);
  if (c.diesWithParent) {
    ::sigprocmask(SIG_BLOCK, &watch, nullptr);  // kept pending for the keeper's sigwait
    if (::prctl(PR_SET_PDEATHSIG, c.parentGone) != 0) fail();
    // The parent may have ended before the line above took effect: then nobody sends the
    // signal, so end here.
    if (::getppid() != c.parent) ::_exit(127);
  }
  if (::setpgid(0, 0) != 0) fail();  // a group of its own, for killTree
  // The client blocks SIGINT and SIGTERM in every thread and may ignore SIGPIPE; the child
  // starts with an empty mask and default actions instead.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  if (!c.diesWithParent) ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Standard input from the input pipe or /dev/null; both output streams to the pipe or to
  // /dev/null.
  int in = c.inFd >= 0 ? c.inFd : ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0) fail();
  int out = c.outFd >= 0 ? c.outFd : ::open("/dev/null", O_WRONLY);
  if (out < 0 || ::dup2(out, 1) < 0) fail();
  int err = c.stdoutOnly ? ::open("/dev/null", O_WRONLY) : 1;
  if (err < 0 || ::dup2(err, 2) < 0) fail();
  if (c.workingDir != nullptr && ::chdir(c.workingDir) != 0) fail();
  // Descriptors other subsystems opened without O_CLOEXEC (sockets, files) stay here; the
  // report pipe and the program's own descriptor close with exec.
  closeAllBut(c.reportFd, c.programFd);
  if (c.diesWithParent) {
    pid_t program = ::fork();
    if (program < 0) fail();
    if (program > 0) {
      // The program's id goes up before the program runs, so that the parent reports the
      // program and not this keeper.
      childReport started{childReport::kProgramPid, static_cast<int32_t>(program)};
      (void)!::write(c.reportFd, &started, sizeof started);
      // The keeper holds no descriptor: the report pipe, the program's file and the output
      // belong to the program and what it starts.
      ::close_range(0, ~0U, 0);
      keep(program, watch, c.parentGone);
    }
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  execProgram(c);
  fail();
  ::_exit(127);
}

// The kernel sends PR_SET_PDEATHSIG when the *thread* that forked the child ends, not the
// process. Children that must die with this process are therefore forked on one thread that
// is never stopped; it ends only with the process.
class lastingThread {
 public:
  lastingThread() {
    std::thread([this] { loop(); }).detach();
  }

  pid_t run(const std::function<pid_t()>& fn) EXCLUDES(mu_) {
    std::packaged_task<std::pair<pid_t, int>()> task([&fn] {
      pid_t pid = fn();
      return std::make_pair(pid, errno);
    });
    auto result = task.get_future();
    {
      MutexLock lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notifyOne();
    auto [pid, err] = result.get();
    errno = err;
    return pid;
  }

 private:
  void loop() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    for (;;) {
      cv_.wait(mu_, [this]() REQUIRES(mu_) { return !queue_.empty(); });
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  Mutex mu_;
  CondVar cv_;
  std::deque<std::packaged_task<std::pair<pid_t, int>()>> queue_ GUARDED_BY(mu_);
};

pid_t onLastingThread(const std::function<pid_t()>& fn) {
  static lastingThread* thread = new lastingThread;  // never destroyed: it must outlive main
  return thread->run(fn);
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& launch) {
  // Everything the child needs is prepared here: after fork it may only make system calls.
  const std::string& named = launch.executable ? launch.executable->path() : launch.program;
  const int programFd = launch.executable ? static_cast<int>(launch.executable->native()) : -1;
  std::string program = named;
  if (launch.workingDir && program.find('/') != std::string::npos && program[0] != '/') {
    // A relative program path names a file from here, not from the new working folder.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) program = joinPath(cwd, program);
  }
  std::vector<std::string> argStrings;
  argStrings.push_back(named);
  argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envStrings = childEnvironment(launch.env);
  std::vector<char*> argv = pointerList(argStrings);
  std::vector<char*> envp = pointerList(envStrings);
  const char* workingDir = launch.workingDir ? launch.workingDir->c_str() : nullptr;

  UniqueFd outRead, outWrite;
  if (launch.captureOutput) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return posixError("pipe", "", errno);
    outRead.reset(fds[0]);
    outWrite.reset(fds[1]);
  }
  // The input is written whole before the child exists, so nothing ever waits on it: the pipe
  // holds far more than kProcessInputLimit. The write end is closed here once the child is
  // forked; the child's copy closes before exec (closeAllBut), a keeper's own copy of the read
  // end with its standard streams.
  UniqueFd inRead, inWrite;
  if (launch.input) {
    if (launch.input->size() > kProcessInputLimit) return posixError("start", named, E2BIG);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return posixError("pipe", "", errno);
    inRead.reset(fds[0]);
    inWrite.reset(fds[1]);
    const std::string& bytes = *launch.input;
    size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(inWrite.get(), bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return posixError("write", "input of " + named, errno);
      written += static_cast<size_t>(n);
    }
  }
  UniqueFd reportRead, reportWrite;  // the child reports a failed start, or the program's id
  {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return posixError("pipe", "", errno);
    reportRead.reset(fds[0]);
    reportWrite.reset(fds[1]);
  }

  const int parentGone = SIGRTMIN;
  auto forkChild = [&]() -> pid_t {
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    runChild(ChildSetup{program.c_str(), programFd, argv.data(), envp.data(), workingDir,
                        inRead.get(), outWrite.get(), reportWrite.get(),
                        launch.captureOutput && launch.stdoutOnly, launch.diesWithParent, parent,
                        parentGone});
  };
  pid_t pid = launch.diesWithParent ? onLastingThread(forkChild) : forkChild();
  int forkErrno = errno;
  outWrite.reset();  // the child holds its own copy; EOF comes when all copies close
  reportWrite.reset();
  inRead.reset();  // the child's standard input holds the read end; the bytes wait in the pipe
  inWrite.reset();
  if (pid < 0) return posixError("start", named, forkErrno);
  // End of file once the program has been executed (and a keeper has sent the program's id);
  // a failed step sends its errno first.
  pid_t programPid = pid;
  std::optional<int> childErrno;
  childReport report{};
  size_t have = 0;
  for (;;) {
    ssize_t got =
        ::read(reportRead.get(), reinterpret_cast<char*>(&report) + have, sizeof report - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
    if (have < sizeof report) continue;
    have = 0;
    if (report.kind == childReport::kFailed) childErrno = report.value;
    if (report.kind == childReport::kProgramPid) programPid = static_cast<pid_t>(report.value);
  }
  reportRead.reset();
  if (childErrno) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return posixError("start", named, *childErrno);
  }
  return std::unique_ptr<Process>(new PosixProcess(pid, programPid, std::move(outRead)));
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  int rc = setup.resetSignals(POSIX_SPAWN_SETSID);  // its own session: no terminal, no group
  if (rc == 0) rc = setup.setStdio(-1);
  if (rc != 0) return posixError("start", program, rc);
  std::vector<std::string> argStrings;
  argStrings.push_back(program);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointerList(argStrings);
  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return posixError("start", program, rc);
  // Reaped in the background so that it never stays a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void openFolder(const std::string& path) {
  std::string dirs = getEnv("PATH").value_or("");
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(begin, end - begin);
    if (dir.empty()) dir = ".";
    std::string candidate = joinPath(dir, "xdg-open");
    if (isExecutable(candidate)) {
      (void)startDetached(candidate, {path});
      return;
    }
    begin = end + 1;
  }
}

}  // namespace orvane::platform
