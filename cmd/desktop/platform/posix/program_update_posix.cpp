// POSIX half of program_update.h: a second link keeps the running program as P.old while P.new is
// renamed over P, so P names a whole program at every moment; the successor is spawned with the
// client's standard streams and nothing else; the up signal is a file beside the lock file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/mutex.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"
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
  bool ended() override {
    MutexLock lock(mu_);
    if (ended_) return true;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) ended_ = true;
    return ended_;
  }
  void kill() override {
    if (ended()) return;
    ::kill(pid_, SIGKILL);
    MutexLock lock(mu_);
    int status = 0;
    while (!ended_) {
      pid_t done = ::waitpid(pid_, &status, 0);
      if (done == pid_ || (done < 0 && errno != EINTR)) ended_ = true;
    }
  }

 private:
  const pid_t pid_;
  Mutex mu_;
  bool ended_ GUARDED_BY(mu_) = false;
};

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
                                               std::chrono::milliseconds) {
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
  // On POSIX a running file can be removed: no need to wait for the previous program to end.
  const std::string previous = previousProgramPath(base);
  if (updateFileExists(base) && updateFileExists(previous) && ::unlink(previous.c_str()) == 0) {
    done.push_back("removed " + previous);
  }
  return done;
}

Result<std::unique_ptr<Successor>> Successor::start(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argStrings{program};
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

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only the standard streams go along: sockets and files opened without O_CLOEXEC (the
  // listener among them) must not outlive this process in the new one.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The client blocks the stop signals in every thread; the new one starts with none blocked.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return posixError("start", program, rc);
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
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return;
  (void)!::write(fd.get(), "up\n", 3);
}

}  // namespace orvane::platform
