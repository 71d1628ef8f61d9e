#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32/child_launch.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

// The exit code of a process ended by killTree.
constexpr UINT kKilledExitCode = 1;

// Serialises the short window in which this process holds inheritable handles for a child, so
// that a child started concurrently on another thread cannot inherit them even where the
// explicit handle list is not honoured.
Mutex& inheritMutex() {
  static Mutex mu;
  return mu;
}

// The null device, inheritable, for reading or writing.
UniqueHandle openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return UniqueHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                    OPEN_EXISTING, 0, nullptr));
}

// PROC_THREAD_ATTRIBUTE_HANDLE_LIST: the child inherits exactly these handles.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      list_ = list;
    }
  }
  ~HandleList() {
    if (initialized_) {
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  // Null when the system could not build the list; the child then inherits every inheritable
  // handle, which the inherit mutex keeps down to this child's own.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

class WinProcess final : public Process {
 public:
  WinProcess(UniqueHandle process, DWORD pid, UniqueHandle job, UniqueHandle out)
      : process_(std::move(process)), pid_(pid), job_(std::move(job)), out_(std::move(out)) {}

  ~WinProcess() override {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) killTree();
    // Closing the job (kill-on-close) also ends anything the child left behind.
  }

  int64_t pid() const override { return pid_; }

  Result<size_t> read(char* buf, size_t n) override {
    if (!out_) return size_t{0};
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(out_.get(), buf, want, &got, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE) return size_t{0};  // every writer has closed it
      return winError("read", "output of process " + std::to_string(pid_), err);
    }
    return static_cast<size_t>(got);
  }

  Result<std::optional<uint32_t>> wait(std::optional<std::chrono::milliseconds> timeout) override {
    DWORD ms = INFINITE;
    if (timeout) ms = static_cast<DWORD>(std::clamp<int64_t>(timeout->count(), 0, INFINITE - 1));
    DWORD rc = ::WaitForSingleObject(process_.get(), ms);
    if (rc == WAIT_TIMEOUT) return std::optional<uint32_t>();
    if (rc != WAIT_OBJECT_0)
      return winError("waiting for", "process " + std::to_string(pid_), ::GetLastError());
    // A DWORD: crashes (0xC0000005) and fail-fast exits (0xC0000409) lie above INT_MAX.
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) {
      return winError("reading the exit code of", "process " + std::to_string(pid_),
                      ::GetLastError());
    }
    return std::optional<uint32_t>(code);
  }

  void killTree() override { ::TerminateJobObject(job_.get(), kKilledExitCode); }

 private:
  const UniqueHandle process_;
  const DWORD pid_;
  const UniqueHandle job_;  // kill-on-close: the whole tree ends when it closes
  const UniqueHandle out_;  // read end of the merged output pipe, or none
};

Result<UniqueHandle> newKillOnCloseJob() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return winError("CreateJobObject", "", ::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return winError("SetInformationJobObject", "", ::GetLastError());
  }
  return job;
}

constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryPauseMs = 50;

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const ProcessSpec& launch) {
  Result<UniqueHandle> job = newKillOnCloseJob();
  if (!job.ok()) return job.error();

  // A held executable needs nothing more here: while its handle (which shares reading only) is
  // open, nothing can change the file at its path, so CreateProcessW starts the file it holds.
  const std::string& named = launch.executable ? launch.executable->path() : launch.program;
  std::wstring program = toWide(named);
  std::wstring line = commandLine(named, launch.args);
  std::wstring env = environmentBlock(launch.env);
  std::wstring dir = launch.workingDir ? toWide(*launch.workingDir) : std::wstring();

  UniqueHandle readEnd;
  PROCESS_INFORMATION pi{};
  {
    MutexLock lock(inheritMutex());
    UniqueHandle input;
    if (launch.input) {
      // The bytes go into the pipe before the child exists, and our end closes then: the child
      // reads them and then the end of input. The pipe holds more than kProcessInputLimit.
      if (launch.input->size() > kProcessInputLimit)
        return winError("start", named, ERROR_INSUFFICIENT_BUFFER);
      HANDLE r = nullptr;
      HANDLE w = nullptr;
      if (!::CreatePipe(&r, &w, nullptr, 65536)) return winError("pipe", "", ::GetLastError());
      input.reset(r);
      UniqueHandle writeEnd(w);
      if (!::SetHandleInformation(r, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return winError("pipe", "", ::GetLastError());
      }
      const std::string& bytes = *launch.input;
      DWORD written = 0;
      if (!bytes.empty() && (!::WriteFile(writeEnd.get(), bytes.data(),
                                          static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                             written != bytes.size())) {
        return winError("write", "input of " + named, ::GetLastError());
      }
    } else {
      input = openNul(GENERIC_READ);
      if (!input) return winError("open", "NUL", ::GetLastError());
    }
    UniqueHandle output;
    if (launch.captureOutput) {
      HANDLE r = nullptr;
      HANDLE w = nullptr;
      if (!::CreatePipe(&r, &w, nullptr, 65536)) return winError("pipe", "", ::GetLastError());
      readEnd.reset(r);
      output.reset(w);
      // Only the child's end is inheritable; ours never leaves this process.
      if (!::SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return winError("pipe", "", ::GetLastError());
      }
    } else {
      output = openNul(GENERIC_WRITE);
      if (!output) return winError("open", "NUL", ::GetLastError());
    }

    UniqueHandle errors;  // the null device for standard error when only stdout is wanted
    if (launch.captureOutput && launch.stdoutOnly) {
      errors = openNul(GENERIC_WRITE);
      if (!errors) return winError("open", "NUL", ::GetLastError());
    }
    HANDLE errorHandle = errors ? errors.get() : output.get();

    HandleList inherit(errors ? std::vector<HANDLE>{input.get(), output.get(), errors.get()}
                              : std::vector<HANDLE>{input.get(), output.get()});
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = input.get();
    si.StartupInfo.hStdOutput = output.get();
    si.StartupInfo.hStdError = errorHandle;
    si.lpAttributeList = inherit.get();
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (si.lpAttributeList != nullptr) {
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      si.StartupInfo.cb = sizeof si.StartupInfo;
    }
    // Under Wine a start now and then fails while the new process sets itself up (the system's
    // "internal error", seen when many Wine processes start at once); none of the program ran,
    // and the start is made again, three times in all. Any other error ends the start at once.
    for (int attempt = 1;; ++attempt) {
      std::wstring attemptLine = line;  // CreateProcessW may write into the command line
      if (::CreateProcessW(program.c_str(), attemptLine.data(), nullptr, nullptr, TRUE, flags,
                           env.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi)) {
        break;
      }
      const DWORD err = ::GetLastError();
      if (err != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
        return winError("start", named, err);
      }
      ::Sleep(kStartRetryPauseMs);
    }
    // input and output close here: the child holds its own copies.
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  // Still suspended: nothing it starts can escape the job.
  if (!::AssignProcessToJobObject(job.value().get(), process.get())) {
    DWORD err = ::GetLastError();
    ::TerminateProcess(process.get(), kKilledExitCode);
    return winError("start", named, err);
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    DWORD err = ::GetLastError();
    ::TerminateJobObject(job.value().get(), kKilledExitCode);
    return winError("start", named, err);
  }
  return std::unique_ptr<Process>(new WinProcess(std::move(process), pi.dwProcessId,
                                                 std::move(job).value(), std::move(readEnd)));
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  // The program travels in the command line only, so the system searches for it the usual way
  // ("explorer.exe" is found in the Windows folder).
  std::wstring line = commandLine(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    return winError("start", program, ::GetLastError());
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

void openFolder(const std::string& path) { (void)startDetached("explorer.exe", {path}); }

}  // namespace orvane::platform
