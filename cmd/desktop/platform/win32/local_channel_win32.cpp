#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/local_channel.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;

// The current user's SID as a copy, or empty.
std::vector<unsigned char> currentUserSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  DWORD need = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
  std::vector<unsigned char> info(need);
  if (need == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), need, &need)) {
    return {};
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  DWORD n = ::GetLengthSid(sid);
  std::vector<unsigned char> copy(n);
  if (!::CopySid(n, copy.data(), sid)) return {};
  return copy;
}

// A security descriptor whose DACL lets the current user alone in (and nobody else, not even an
// administrator's process of another account).
class userOnlySecurity {
 public:
  Status make() {
    std::vector<unsigned char> sid = currentUserSid();
    if (sid.empty()) return winError("read the user's SID", "control channel", ::GetLastError());
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &text)) {
      return winError("convert the user's SID", "control channel", ::GetLastError());
    }
    std::wstring sddl = std::wstring(L"O:") + text + L"D:P(A;;GA;;;" + text + L")";
    ::LocalFree(text);
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor_, nullptr)) {
      return winError("make the channel's security", "control channel", ::GetLastError());
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
    return {};
  }
  ~userOnlySecurity() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Waits for an overlapped operation, or for stop; returns the bytes moved, 0 when stopped or at
// the end of the pipe.
class pipeConnection final : public LocalConnection {
 public:
  pipeConnection(UniqueHandle pipe, UniqueHandle readEvent, UniqueHandle writeEvent,
                 UniqueHandle stop)
      : pipe_(std::move(pipe)),
        readEvent_(std::move(readEvent)),
        writeEvent_(std::move(writeEvent)),
        stop_(std::move(stop)) {}
  // Closes the instance. No FlushFileBuffers (it waits for as long as the other side does not
  // read) and no DisconnectNamedPipe (it drops what the other side has not read yet): a reply
  // written before stays readable after the close.
  ~pipeConnection() override = default;

  Result<size_t> read(char* buf, size_t n, std::chrono::milliseconds timeout) override {
    if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return size_t{0};
    OVERLAPPED ov{};
    ov.hEvent = readEvent_.get();
    ::ResetEvent(ov.hEvent);
    const DWORD want = n > kPipeBuffer ? kPipeBuffer : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(pipe_.get(), buf, want, nullptr, &ov)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return size_t{0};
      if (err != ERROR_IO_PENDING) return winError("read", "control channel", err);
      HANDLE waits[2] = {ov.hEvent, stop_.get()};
      DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(timeout.count()));
      if (w != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe_.get(), &ov);
        ::GetOverlappedResult(pipe_.get(), &ov, &got, TRUE);
        if (w == WAIT_OBJECT_0 + 1) return size_t{0};
        return Error("control channel: no data within the time limit", faultKind::network);
      }
    }
    if (!::GetOverlappedResult(pipe_.get(), &ov, &got, TRUE)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED ||
          err == ERROR_OPERATION_ABORTED) {
        return size_t{0};
      }
      return winError("read", "control channel", err);
    }
    return static_cast<size_t>(got);
  }

  Status write(std::string_view data, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
      if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) {
        return Error("control channel: closed while writing");
      }
      OVERLAPPED ov{};
      ov.hEvent = writeEvent_.get();
      ::ResetEvent(ov.hEvent);
      const DWORD chunk = data.size() > kPipeBuffer ? kPipeBuffer : static_cast<DWORD>(data.size());
      DWORD put = 0;
      if (!::WriteFile(pipe_.get(), data.data(), chunk, nullptr, &ov)) {
        DWORD err = ::GetLastError();
        if (err != ERROR_IO_PENDING) return winError("write", "control channel", err);
        // The other side's buffer is full until it reads: wait for it until the deadline, or for
        // shutdown, and cancel the write on either.
        const auto now = std::chrono::steady_clock::now();
        const DWORD wait =
            now >= deadline
                ? 0
                : static_cast<DWORD>(
                      std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        HANDLE waits[2] = {ov.hEvent, stop_.get()};
        DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, wait);
        if (w != WAIT_OBJECT_0) {
          ::CancelIoEx(pipe_.get(), &ov);
          ::GetOverlappedResult(pipe_.get(), &ov, &put, TRUE);
          if (w == WAIT_OBJECT_0 + 1) return Error("control channel: closed while writing");
          return Error("control channel: the other side took nothing within the time limit",
                       faultKind::network);
        }
      }
      if (!::GetOverlappedResult(pipe_.get(), &ov, &put, TRUE)) {
        return winError("write", "control channel", ::GetLastError());
      }
      data.remove_prefix(put);
    }
    return {};
  }

  void shutdown() override { ::SetEvent(stop_.get()); }

 private:
  UniqueHandle pipe_, readEvent_, writeEvent_, stop_;
};

Result<std::unique_ptr<LocalConnection>> wrapPipe(UniqueHandle pipe) {
  UniqueHandle readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle writeEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readEvent || !writeEvent || !stop) {
    return winError("create event", "control channel", ::GetLastError());
  }
  return std::unique_ptr<LocalConnection>(std::make_unique<pipeConnection>(
      std::move(pipe), std::move(readEvent), std::move(writeEvent), std::move(stop)));
}

class pipeListener final : public LocalListener {
 public:
  pipeListener(std::wstring name, std::unique_ptr<userOnlySecurity> security, UniqueHandle next,
               UniqueHandle connectEvent, UniqueHandle stop)
      : name_(std::move(name)),
        security_(std::move(security)),
        next_(std::move(next)),
        connectEvent_(std::move(connectEvent)),
        stop_(std::move(stop)) {}

  Result<std::unique_ptr<LocalConnection>> accept() override {
    for (;;) {
      if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) {
        return std::unique_ptr<LocalConnection>();
      }
      if (!next_) {
        UniqueHandle made = create(0, security_->attributes(), name_);
        if (!made) return winError("create pipe", toUtf8(name_), ::GetLastError());
        next_ = std::move(made);
      }
      OVERLAPPED ov{};
      ov.hEvent = connectEvent_.get();
      ::ResetEvent(ov.hEvent);
      bool connected = ::ConnectNamedPipe(next_.get(), &ov) != 0;
      DWORD err = connected ? ERROR_SUCCESS : ::GetLastError();
      if (!connected && err == ERROR_IO_PENDING) {
        HANDLE waits[2] = {ov.hEvent, stop_.get()};
        DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD ignored = 0;
        if (w != WAIT_OBJECT_0) {
          ::CancelIoEx(next_.get(), &ov);
          ::GetOverlappedResult(next_.get(), &ov, &ignored, TRUE);
          return std::unique_ptr<LocalConnection>();
        }
        connected = ::GetOverlappedResult(next_.get(), &ov, &ignored, FALSE) != 0;
        err = connected ? ERROR_SUCCESS : ::GetLastError();
      }
      if (!connected && err == ERROR_PIPE_CONNECTED) connected = true;
      if (!connected) {
        // The client went away between connecting and this side seeing it: a new instance.
        next_.reset();
        if (err == ERROR_NO_DATA) continue;
        return winError("accept", toUtf8(name_), err);
      }
      return wrapPipe(std::move(next_));
    }
  }

  void close() override { ::SetEvent(stop_.get()); }

  static UniqueHandle create(DWORD extraFlags, SECURITY_ATTRIBUTES* sa, const std::wstring& name) {
    return UniqueHandle(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extraFlags,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, sa));
  }

 private:
  std::wstring name_;
  std::unique_ptr<userOnlySecurity> security_;
  UniqueHandle next_;  // the instance the next client connects to
  UniqueHandle connectEvent_, stop_;
};

// Whether the pipe's server runs as the current user: the owner of the pipe object is the user
// that created it.
bool ownedByCurrentUser(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<unsigned char> me = currentUserSid();
  bool same = owner != nullptr && !me.empty() && ::EqualSid(owner, me.data());
  ::LocalFree(sd);
  return same;
}

// The full path of the process that serves the pipe, or empty when it cannot be told.
std::string serverImage(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid) || pid == 0) return {};
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD n = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &n)) return {};
  path.resize(n);
  return toUtf8(path);
}

// This program's own file.
std::string ownImage() {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return toUtf8(path);
}

}  // namespace

bool connectionsHoldTheName() { return true; }

std::string localChannelName(const std::string& dir) {
  std::string lock = instanceLockName(dir);  // "Local\PortwarrenOrvane-<hash>"
  constexpr std::string_view kSession = "Local\\";
  if (std::string_view(lock).substr(0, kSession.size()) == kSession) {
    lock.erase(0, kSession.size());
  }
  return "\\\\.\\pipe\\" + lock + "-control";
}

Result<std::unique_ptr<LocalListener>> listenLocalChannel(const std::string& dir) {
  const std::string name = localChannelName(dir);
  auto security = std::make_unique<userOnlySecurity>();
  if (Status s = security->make(); !s.ok()) return s.error();
  const std::wstring wide = toWide(name);
  // The first instance claims the name: when some other program made it first, this fails.
  UniqueHandle first =
      pipeListener::create(FILE_FLAG_FIRST_PIPE_INSTANCE, security->attributes(), wide);
  if (!first) return winError("create pipe", name, ::GetLastError());
  // Wine does not refuse a first instance of a name that exists; the count of instances tells.
  DWORD instances = 0;
  if (::GetNamedPipeHandleStateW(first.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
      instances > 1) {
    return winError("create pipe", name, ERROR_ACCESS_DENIED);
  }
  UniqueHandle connectEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connectEvent || !stop) return winError("create event", name, ::GetLastError());
  return std::unique_ptr<LocalListener>(std::make_unique<pipeListener>(
      wide, std::move(security), std::move(first), std::move(connectEvent), std::move(stop)));
}

Result<std::unique_ptr<LocalConnection>> connectLocalChannel(const std::string& dir,
                                                             std::chrono::milliseconds timeout) {
  const std::string name = localChannelName(dir);
  const std::wstring wide = toWide(name);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // SECURITY_IDENTIFICATION: the server may learn who connects, never act as this user.
    UniqueHandle pipe(::CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe) {
      if (!ownedByCurrentUser(pipe.get())) {
        return Error("the control channel is served by another user: " + name);
      }
      const std::string server = serverImage(pipe.get());
      if (server.empty() || !servedByThisProgram(server, ownImage())) {
        return Error("the control channel is served by another program (" +
                     (server.empty() ? std::string("unknown") : server) + "): " + name);
      }
      return wrapPipe(std::move(pipe));
    }
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::unique_ptr<LocalConnection>();
    if (err != ERROR_PIPE_BUSY) return winError("connect", name, err);
    // Every instance is taken: the server makes the next one once it has accepted, or never when
    // it serves as many connections as it takes.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Error("control channel: the client did not take the connection within the time limit",
                   faultKind::network);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    ::WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(left < 500 ? left : 500));
  }
}

}  // namespace orvane::platform
