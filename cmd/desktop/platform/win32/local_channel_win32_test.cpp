// The Windows channel's access rules: the first instance claims the name, the pipe's DACL lets in
// the current user alone, and a pipe of that name owned by another account is refused.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/local_channel.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "testing/desktop_process.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(LocalChannelWin32, AnotherProgramCannotTakeTheNameWhileItIsServed) {
  test_support::TempDir dir;
  Result<std::unique_ptr<LocalListener>> first = listenLocalChannel(dir.path());
  ASSERT_TRUE(first.ok()) << first.error().text();
  Result<std::unique_ptr<LocalListener>> second = listenLocalChannel(dir.path());
  EXPECT_FALSE(second.ok()) << "a second first instance of the same name";
  first.value()->close();
}

TEST(LocalChannelWin32, OnlyTheCurrentUserIsLetIn) {
  test_support::TempDir dir;
  Result<std::unique_ptr<LocalListener>> l = listenLocalChannel(dir.path());
  ASSERT_TRUE(l.ok()) << l.error().text();
  UniqueHandle pipe(::CreateFileW(toWide(localChannelName(dir.path())).c_str(), READ_CONTROL, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(pipe) << ::GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "a null DACL lets everybody in";
  EXPECT_EQ(dacl->AceCount, 1);

  HANDLE raw = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  UniqueHandle token(raw);
  DWORD need = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
  std::vector<unsigned char> user(need);
  ASSERT_TRUE(::GetTokenInformation(token.get(), TokenUser, user.data(), need, &need));
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart),
                         reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  ::LocalFree(sd);
  l.value()->close();
}

// The pipe a program of another account would make under the channel's name: its owner is that
// account (LocalSystem, or the Administrators of an elevated test; Wine lets any owner be set),
// open to everybody so that only the owner check can refuse it. Null when this process may set
// neither owner.
UniqueHandle pipeOwnedByAnotherAccount(const std::string& name) {
  for (const wchar_t* owner : {L"SY", L"BA"}) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring sddl = std::wstring(L"O:") + owner + L"D:(A;;GA;;;WD)";
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr)) {
      continue;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    UniqueHandle pipe(::CreateNamedPipeW(toWide(name).c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                         4096, 0, &sa));
    ::LocalFree(sd);
    if (pipe) return pipe;
  }
  return UniqueHandle();
}

TEST(LocalChannelWin32, APipeOwnedByAnotherAccountIsRefusedBeforeAnythingIsSent) {
  test_support::TempDir dir;
  const std::string name = localChannelName(dir.path());
  UniqueHandle theirs = pipeOwnedByAnotherAccount(name);
  if (!theirs)
    GTEST_SKIP() << "this account may not make a pipe owned by another: " << ::GetLastError();

  Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(dir.path(), 10s);
  if (c.ok() && c.value()) {
    ADD_FAILURE() << "connected to another account's pipe";
    // What the command line would do next: a sign-in with the password.
    (void)writeFrame(*c.value(), R"({"method":"POST","path":"login","body":"secret"})", 10s);
    c.value().reset();
  } else if (c.ok()) {
    ADD_FAILURE() << "found no pipe";
  } else {
    EXPECT_EQ(c.error().text(), "the control channel is served by another user: " + name);
  }
  // The other side: connected to and let go, without a byte.
  char b = 0;
  DWORD got = 0;
  EXPECT_FALSE(::ReadFile(theirs.get(), &b, 1, &got, nullptr) && got > 0)
      << "the other account's pipe learnt something";
}

// The command line's check of the program at the server's end: a copy of the client in another
// folder serves the channel; under another name the connection is refused, under the release's
// name it is let in.
TEST(LocalChannelWin32, ThePipeMustBeServedByThisProgram) {
  struct testCase {
    std::string name;
    bool trusted;
  } cases[] = {{"other.exe", false}, {"portwarren-orvane-desktop-9.8.7.exe", true}};
  for (const testCase& t : cases) {
    test_support::TempDir folder, data;
    std::filesystem::copy_file(
        test_support::fsPath(test_support::siblingExecutable("portwarren-orvane-desktop")),
        test_support::fsPath(folder.at(t.name)));
    test_support::desktopProcess client({"-no-window", "-port", "0"},
                                        {{"PORTWARRENORVANE_DATA_DIR", data.path()},
                                         {"HTTPS_PROXY", "http://127.0.0.1:1"},
                                         {"HTTP_PROXY", "http://127.0.0.1:1"}},
                                        folder.at(t.name));
    ASSERT_TRUE(client.started()) << client.startError();
    ASSERT_NE(client.waitForReady(), 0) << client.output();  // the channel is served by then
    Result<std::unique_ptr<LocalConnection>> c = connectLocalChannel(data.path(), 10s);
    if (t.trusted) {
      ASSERT_TRUE(c.ok()) << t.name << ": " << c.error().text();
      EXPECT_TRUE(c.value()) << t.name;
    } else {
      ASSERT_FALSE(c.ok()) << t.name << " is let in";
      EXPECT_NE(c.error().text().find("served by another program"), std::string::npos)
          << c.error().text();
      EXPECT_NE(c.error().text().find("other.exe"), std::string::npos) << c.error().text();
    }
  }
}

}  // namespace
}  // namespace orvane::platform
