/*
 * Gives the process tests their Windows helpers (start a bare child, ask whether it lives, kill
 * it, set a variable) and then checks behaviour that is particular to this platform. The process
 * tests start a guarded child, make sure it started, and only then look at its output, its exit
 * code or a pipe. The environment tests write through one interface and read back through others,
 * because a Windows process holds its environment twice: in the system's block and in the C
 * runtime's copy.
 */
#include <windows.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "testing/child_process.h"
#include "testing/scoped_env.h"

namespace orvane::test_support {

// Returns the process id, or -1 when the start fails. Both handles are closed at once, so the id
// is all the caller has to find the child again.
int64_t startPlainChild(const std::string& program, const std::vector<std::string>& args) {
  // Deliberately simple quoting: the test arguments hold no quotes.
  std::wstring line = L"\"" + platform::toWide(program) + L"\"";
  for (const auto& a : args) line += L" \"" + platform::toWide(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable buffer from line.data().
  // Inheritance must be TRUE for the three standard handles in si to reach the child.
  if (!::CreateProcessW(platform::toWide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &si, &pi)) {
    return -1;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

bool processAlive(int64_t pid) {
  platform::UniqueHandle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         static_cast<DWORD>(pid)));
  if (!h) return false;
  // A process handle is signalled once the process has ended, so a zero wait that times out means
  // it still runs. An ended process that someone holds a handle to can still be opened; the wait
  // then returns at once and the answer is false.
  return ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

// Writes both copies, since _wgetenv reads the runtime's and GetEnvironmentVariableW reads the
// system's.
void setEnvForTest(const std::string& name, const std::string& value) {
  std::wstring wname = platform::toWide(name);
  std::wstring wvalue = platform::toWide(value);
  ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
  ::_wputenv_s(wname.c_str(), wvalue.c_str());
}

bool killProcess(int64_t pid) {
  platform::UniqueHandle h(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  return h && ::TerminateProcess(h.get(), 1) != 0;
}

// Sends nothing on Windows; false tells the caller so.
bool sendInterrupt(int64_t) { return false; }

// Windows keeps all 32 bits of an exit code, so the code passes through unchanged.
uint32_t exitStatusSeen(uint32_t code) { return code; }

}  // namespace orvane::test_support

namespace orvane::platform {
namespace {

using std::chrono::milliseconds;
using test_support::childSpec;
using test_support::exitStatus;
using test_support::guardedChild;
using test_support::readOutput;
using test_support::withoutCR;

constexpr milliseconds kLimit = test_support::kProcessLimit;

TEST(ProcessWin32Test, ChildInheritsOnlyItsOwnHandles) {
  // An inheritable pipe, as other code of the program might hold while a child starts: if the
  // child kept a copy of the write end, the reader here would never see the end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, &sa, 0));
  UniqueHandle readEnd(r);
  UniqueHandle writeEnd(w);
  // The child has to start while the write end is still open here, otherwise there would be
  // nothing to inherit.
  guardedChild p(childSpec("sleep", {"60000"}));
  ASSERT_TRUE(p.started());
  writeEnd.reset();
  DWORD avail = 0;
  // Peeking does not block: with a leaked write end it would succeed with no data, where a read
  // would hang.
  EXPECT_FALSE(::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(ProcessWin32Test, EnvironmentNamesMatchWithoutRegardToCase) {
  test_support::ScopedEnv existing("ORVANE_TEST_MIXED", "old");
  ProcessSpec launch = childSpec("env", {"ORVANE_TEST_MIXED"});
  launch.env = {{"orvane_test_mixed", "new"}};
  guardedChild p(launch);
  ASSERT_TRUE(p.started());
  EXPECT_EQ(withoutCR(readOutput(*p)), "ORVANE_TEST_MIXED=new\n");
  EXPECT_EQ(exitStatus(*p, kLimit), 0u);
}

TEST(ProcessWin32Test, ExitCodesAboveAByteSurvive) {
  // 1000 is 0x3E8; cut to one byte it would arrive as 232.
  guardedChild p(childSpec("print", {"", "", "1000"}));
  ASSERT_TRUE(p.started());
  EXPECT_EQ(exitStatus(*p, kLimit), 1000u);
}

TEST(EnvWin32Test, UnsetEnvClearsTheRuntimeCopyToo) {
  test_support::ScopedEnv restore("ORVANE_TEST_BOTH", std::nullopt);
  test_support::setEnvForTest("ORVANE_TEST_BOTH", "x");
  // Without this check the null expected below could just mean that the runtime copy was never
  // set.
  ASSERT_NE(::_wgetenv(L"ORVANE_TEST_BOTH"), nullptr);
  unsetEnv("ORVANE_TEST_BOTH");
  EXPECT_EQ(getEnv("ORVANE_TEST_BOTH"), std::nullopt);
  EXPECT_EQ(::_wgetenv(L"ORVANE_TEST_BOTH"), nullptr);
  // With no buffer the call returns the size needed, 2 for "x" with its terminator, and 0 when the
  // variable is absent.
  EXPECT_EQ(::GetEnvironmentVariableW(L"ORVANE_TEST_BOTH", nullptr, 0), 0u);
}

TEST(EnvWin32Test, GetEnvReadsLongAndNonAsciiValues) {
  // The length is counted in UTF-8 bytes; an accented letter takes several bytes but one UTF-16
  // unit, so the two lengths differ.
  std::string value = "giá trị ";
  while (value.size() < 1000) value += "dài ";
  test_support::ScopedEnv v("ORVANE_TEST_LONG", value);
  EXPECT_EQ(getEnv("ORVANE_TEST_LONG"), value);
  test_support::ScopedEnv empty("ORVANE_TEST_EMPTY", "");
  // Windows cannot hold an empty value: setting one removes the variable.
  EXPECT_EQ(getEnv("ORVANE_TEST_EMPTY").value_or(""), "");
}

}  // namespace
}  // namespace orvane::platform
