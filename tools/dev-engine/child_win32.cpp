#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

#include "child.h"

namespace orvane::devengine {
namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating zero, because -1 asks for the whole terminated text: "ab"
  // gives 3 and is cut to 2 below. 0 means failure and 1 an empty text; both come back empty.
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::wstring wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// Reads the thread's last error, so call it straight after the call that failed.
std::string lastError(const char* what) {
  return std::string(what) + " (Windows error " + std::to_string(::GetLastError()) + ")";
}

}  // namespace

std::vector<std::string> programArguments(int, char**) {
  // argv holds ANSI text; the wide command line keeps every character.
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (arguments == nullptr) return out;
  // Starts at 1 to leave out the program name.
  for (int i = 1; i < count; ++i) out.push_back(utf8(arguments[i]));
  ::LocalFree(arguments);
  return out;
}

std::optional<std::string> environmentVariable(const char* name) {
  const wchar_t* value = ::_wgetenv(wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf8(value);
}

long currentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::optional<std::uint64_t> ownImageSize() {
  std::wstring self(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return std::nullopt;
  self.resize(length);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(self.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void exitAtOnce(std::uint32_t code) {
  // Like a crash: no DLL detach, no runtime clean-up, the code exactly as given.
  ::TerminateProcess(::GetCurrentProcess(), code);
  ::ExitProcess(code);  // not reached; TerminateProcess of this process does not return
}

long startSelf(const std::string& argument, std::string& error) {
  std::wstring self(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A path that was cut short comes back with the full buffer size as its length.
  if (length == 0 || length >= self.size()) {
    error = lastError("cannot find the engine's own file");
    return -1;
  }
  self.resize(length);
  // The path cannot hold a quote; the argument is a fixed option without spaces.
  std::wstring commandLine = L"\"" + self + L"\" " + wide(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Makes the three handles below count; the child also needs the TRUE for handle inheritance in
  // CreateProcessW.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer.
  if (!::CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
    error = lastError("cannot start child");
    return -1;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Closing both handles does not end the child.
  return static_cast<long>(process.dwProcessId);
}

}  // namespace orvane::devengine
