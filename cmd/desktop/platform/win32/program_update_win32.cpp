// Windows half of program_update.h. A running image cannot be replaced or deleted, only renamed
// (checked under Wine 8 as on Windows): the swap renames P to P.old, then P.new to P. The
// successor is created outside any new job object, with this process's standard handles; the up
// signal is a named event.
#include <windows.h>

#include <thread>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/program_update.h"
#include "platform/win32/child_launch.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

bool updateFileExists(const std::string& path) {
  return ::GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool hasUpdateSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Status moveUpdateFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return winError("rename", from + " " + to, ::GetLastError());
  }
  return {};
}

std::wstring upSignalEventName(const std::string& dataDir) {
  return toWide(instanceLockName(dataDir) + ".up");
}

class WinSuccessor : public Successor {
 public:
  WinSuccessor(UniqueHandle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}
  int64_t pid() const override { return pid_; }
  bool ended() override { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }
  std::optional<uint32_t> exitStatus() override {
    DWORD code = 0;
    if (!ended() || !::GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return static_cast<uint32_t>(code);
  }
  void kill() override {
    if (ended()) return;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  UniqueHandle process_;
  DWORD pid_;
};

// P.old opened sharing reading only, so that it cannot be deleted or renamed while held (the
// previous program's image is that file too, which would also keep it while it runs).
class HandleHold : public PreviousProgramHold {
 public:
  explicit HandleHold(std::unique_ptr<HeldFile> file) : file_(std::move(file)) {}

 private:
  std::unique_ptr<HeldFile> file_;
};

class EventUpSignal : public UpSignal {
 public:
  explicit EventUpSignal(UniqueHandle event) : event_(std::move(event)) {}
  bool raised() override { return ::WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

 private:
  UniqueHandle event_;
};

}  // namespace

std::string stagedProgramPath(const std::string& program) { return program + ".new"; }
std::string previousProgramPath(const std::string& program) { return program + ".old"; }

Status stageProgram(const std::string& program, std::string_view data) {
  return writeFileDurably(stagedProgramPath(program), data);
}

Status swapInProgram(const std::string& program) {
  const std::string previous = previousProgramPath(program);
  if (Status s = moveUpdateFile(program, previous); !s.ok()) return s;
  if (Status s = moveUpdateFile(stagedProgramPath(program), program); !s.ok()) {
    (void)moveUpdateFile(previous, program);
    return s;
  }
  return {};
}

Status restorePreviousProgram(const std::string& program) {
  return moveUpdateFile(previousProgramPath(program), program);
}

std::vector<std::string> removeUpdateLeftovers(const std::string& program,
                                               std::chrono::milliseconds patience) {
  std::vector<std::string> done;
  std::string base = program;
  if (hasUpdateSuffix(program, ".old")) {
    // Started from P.old after a power loss between the swap's two renames: P is missing.
    base.resize(program.size() - 4);
    if (!updateFileExists(base) && moveUpdateFile(program, base).ok())
      done.push_back("restored " + base);
  }
  const std::string staged = stagedProgramPath(base);
  if (updateFileExists(staged) && ::DeleteFileW(toWide(staged).c_str()))
    done.push_back("removed " + staged);
  const std::string previous = previousProgramPath(base);
  if (!updateFileExists(base) || !updateFileExists(previous)) return done;
  // The previous program may still be ending: its image cannot be deleted until it has.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::DeleteFileW(toWide(previous).c_str())) {
      done.push_back("removed " + previous);
      return done;
    }
    if (!updateFileExists(previous) || std::chrono::steady_clock::now() >= deadline) return done;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

Result<std::unique_ptr<PreviousProgramHold>> PreviousProgramHold::take(const std::string& program) {
  const std::string previous = previousProgramPath(program);
  Result<std::unique_ptr<HeldFile>> file = HeldFile::openIfExists(previous);
  if (!file.ok()) return file.error();
  if (!file.value()) return Error("open " + previous + ": missing");
  return std::unique_ptr<PreviousProgramHold>(new HandleHold(std::move(file.value())));
}

Result<std::unique_ptr<Successor>> Successor::start(
    const HeldFile& held, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
  // Started by its path: the held handle, which shares reading only, keeps that path on the file
  // that was read through it until CreateProcessW has returned.
  const std::string& program = held.path();
  std::wstring line = commandLine(program, args);
  std::wstring block = environmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // This process's standard handles, where it has them (a window started from Explorer has
  // none), so that the new program's log lines go where this one's went.
  HANDLE streams[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                       ::GetStdHandle(STD_ERROR_HANDLE)};
  bool inherit = false;
  for (HANDLE& h : streams) {
    if (h == INVALID_HANDLE_VALUE) h = nullptr;
    DWORD flags = 0;
    if (h != nullptr && ::GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT))
      inherit = true;
  }
  if (inherit) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = streams[0];
    si.hStdOutput = streams[1];
    si.hStdError = streams[2];
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(toWide(program).c_str(), line.data(), nullptr, nullptr,
                        inherit ? TRUE : FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                        &si, &pi)) {
    return winError("start", program, ::GetLastError());
  }
  ::CloseHandle(pi.hThread);
  return std::unique_ptr<Successor>(new WinSuccessor(UniqueHandle(pi.hProcess), pi.dwProcessId));
}

Result<std::unique_ptr<UpSignal>> UpSignal::create(const std::string& dataDir) {
  // Manual reset, not signalled: a new program sets it once and it stays set.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, upSignalEventName(dataDir).c_str());
  if (event == nullptr) return winError("CreateEvent", "", ::GetLastError());
  ::ResetEvent(event);  // an earlier wait's event that still exists
  return std::unique_ptr<UpSignal>(new EventUpSignal(UniqueHandle(event)));
}

void announceUp(const std::string& dataDir) {
  HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, upSignalEventName(dataDir).c_str());
  if (event == nullptr) return;
  ::SetEvent(event);
  ::CloseHandle(event);
}

}  // namespace orvane::platform
