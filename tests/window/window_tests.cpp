// The real native window under Wine: opened with openAppWindow on a thread of its own, against an
// application object in a fresh data directory, and inspected from the test thread through Win32
// (window and control rectangles, visibility, texts) and through captures of what it paints.
// Needs a display: tests/window/run starts Xvfb, and runs as the windows tree's ctest entry
// `window` (label window).
#include <windows.h>

#include <oleacc.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/messages.h"
#include "engine/engine.h"
#include "gateway/reconnect.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/local_channel.h"
#include "platform/start_entry.h"
#include "platform/win32/wide.h"
#include "runner/run.h"
#include "runner/supervisor.h"
#include "state/app.h"
#include "state/secrets.h"
#include "state/version.h"
#include "testing/desktop_process.h"
#include "testing/dev_engine.h"
#include "testing/dev_gateway.h"
#include "testing/eventually.h"
#include "testing/gateway_outage.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"
#include "window/accessible.h"
#include "window/controls.h"
#include "window/messages.h"
#include "window/pages.h"
#include "window/scale.h"
#include "window/scenes.h"
#include "window/theme.h"
#include "window/tray.h"
#include "window/win32/app_window.h"
#include "window/win32/gdi_theme.h"
#include "window/win32/hwnd_surface.h"
#include "window/window.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace id = control_id;
using test_support::eventually;

// The screen the tier started Xvfb with, "WIDTHxHEIGHT" in ORVANE_WINDOW_SCREEN.
struct screenSize {
  int width = 0, height = 0;
};
std::optional<screenSize> expectedScreen() {
  std::string s = platform::getEnv("ORVANE_WINDOW_SCREEN").value_or("");
  int w = 0, h = 0;
  if (std::sscanf(s.c_str(), "%dx%d", &w, &h) != 2) return std::nullopt;
  return screenSize{w, h};
}

double currentScale() {
  return screenScale(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
}

// Where captures go (a Windows path), or empty.
std::string captureDir() { return platform::getEnv("ORVANE_WINDOW_CAPTURES").value_or(""); }

// A 32-bit top-down image, pixels as 0x00RRGGBB.
struct image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
  }
};

// Renders into a DIB section with `render` and copies the pixels out.
image renderInto(int width, int height, const std::function<void(HDC)>& render) {
  image out;
  out.width = width;
  out.height = height;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(dc, bmp);
  render(dc);
  ::GdiFlush();
  auto* p = static_cast<const std::uint32_t*>(bits);
  out.pixels.assign(p, p + static_cast<std::size_t>(width) * height);
  ::SelectObject(dc, old);
  ::DeleteObject(bmp);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return out;
}

// Writes the image as a 32-bit BMP (the tier turns it into PNG).
void saveBMP(const image& img, const std::string& name) {
  std::string dir = captureDir();
  if (dir.empty()) return;
  std::wstring path = platform::toWide(dir + "\\" + name + ".bmp");
  FILE* f = ::_wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr) << dir;
  BITMAPFILEHEADER fh{};
  BITMAPINFOHEADER ih{};
  DWORD dataSize = static_cast<DWORD>(img.pixels.size() * 4);
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + dataSize;
  ih.biSize = sizeof ih;
  ih.biWidth = img.width;
  ih.biHeight = -img.height;
  ih.biPlanes = 1;
  ih.biBitCount = 32;
  ih.biCompression = BI_RGB;
  std::fwrite(&fh, sizeof fh, 1, f);
  std::fwrite(&ih, sizeof ih, 1, f);
  std::fwrite(img.pixels.data(), 4, img.pixels.size(), f);
  std::fclose(f);
}

HWND dialogOfThread(DWORD thread);

// The window, opened on a thread of its own for one test, and closed at its end. Every `close`
// checks that the theme deleted each of its fonts and brushes exactly once. Closing with tunnels
// running answers the question it asks with "Thoát", as a user who quits does.
class openWindow {
 public:
  // `hidden`: started as -tray starts it.
  explicit openWindow(app& a, bool hidden = false) : app_(a) {
    hooks_.themeDisposed = [this](const gdiCounts& c) { counts_ = c; };
    hooks_.opened = [this](HWND w) { opened_ = w; };
    setWindowTestHooks(&hooks_);
    thread_ = std::thread([this, hidden] {
      Status s = openAppWindow(app_, hidden);
      result_ = s.ok() ? "" : s.text();
      finished_ = true;
    });
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until;) {
      if (HWND w = opened_.load()) {
        window_ = w;
        break;
      }
      if (finished_) break;
      std::this_thread::sleep_for(20ms);
    }
  }
  ~openWindow() {
    if (thread_.joinable()) {
      if (window_ != nullptr) {
        waitIdle();
        quit();
      }
      thread_.join();
    }
    setWindowTestHooks(nullptr);
  }

  HWND window() const { return window_; }
  // The hooks the window reads; set a hook before the event that calls it.
  windowTestHooks& hooks() { return hooks_; }

  // Runs fn on the window thread.
  void call(const std::function<void(nativeDesktop&, controlSurface&)>& fn) {
    ASSERT_TRUE(callOnWindowThread(window_, fn)) << "the window is gone";
  }
  bool busy() {
    bool b = false;
    call([&](nativeDesktop& d, controlSurface&) { b = d.model().busy; });
    return b;
  }
  // Waits until no request is in flight.
  void waitIdle(std::chrono::milliseconds limit = 20s) {
    for (auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until;) {
      if (!busy()) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the window stayed busy";
  }
  // Closes the window and returns what openAppWindow returned.
  std::string close() {
    waitIdle();
    quit();
    thread_.join();
    window_ = nullptr;
    EXPECT_EQ(counts_.fontsCreated, 8);
    EXPECT_EQ(counts_.fontsDeleted, counts_.fontsCreated) << "every font deleted once";
    EXPECT_GT(counts_.brushesCreated, 0);
    EXPECT_EQ(counts_.brushesDeleted, counts_.brushesCreated) << "every cached brush deleted once";
    return result_;
  }
  const gdiCounts& counts() const { return counts_; }
  // WM_CLOSE, and "Thoát" to the question that comes when tunnels run; returns once the window
  // is gone, or after 20 s.
  void quit() {
    const DWORD thread = ::GetWindowThreadProcessId(window_, nullptr);
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    for (auto until = std::chrono::steady_clock::now() + 20s;
         !finished_ && std::chrono::steady_clock::now() < until;) {
      if (HWND box = dialogOfThread(thread))
        ::SendMessageW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
      std::this_thread::sleep_for(20ms);
    }
  }
  // Waits for the window to end by itself (closed from its own menu, say) and returns what
  // openAppWindow returned.
  std::string waitClosed() {
    thread_.join();
    window_ = nullptr;
    EXPECT_EQ(counts_.fontsDeleted, counts_.fontsCreated) << "every font deleted once";
    return result_;
  }

  HWND control(int controlId) const { return ::GetDlgItem(window_, controlId); }
  // An item of the tunnel list, and the selected one, each read in one step on the window thread.
  // LB_GETTEXT takes no buffer size: sent from here after LB_GETTEXTLEN, it could find the item
  // refilled meanwhile by a reply (" / local: running" added) and write past the buffer.
  std::string listItem(int index) {
    std::string out;
    call([&](nativeDesktop&, controlSurface&) { out = itemOnWindowThread(index); });
    return out;
  }
  std::string selectedItem() {
    std::string out;
    call([&](nativeDesktop&, controlSurface&) {
      auto index = ::SendMessageW(control(control_id::kList), LB_GETCURSEL, 0, 0);
      out = index < 0 ? "<no selection>" : itemOnWindowThread(static_cast<int>(index));
    });
    return out;
  }
  // A control's rectangle relative to the client area of the window.
  RECT controlRect(int controlId) const {
    RECT r{};
    HWND c = control(controlId);
    ::GetWindowRect(c, &r);
    ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  RECT client() const {
    RECT r{};
    ::GetClientRect(window_, &r);
    return r;
  }

  // The client area as the window paints it (WM_PRINTCLIENT: the scene, no child controls).
  image captureScene() {
    RECT c = client();
    return renderInto(c.right, c.bottom, [&](HDC dc) {
      ::SendMessageW(window_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    });
  }
  // The client area as the user sees it, child controls included: copied from the screen once
  // the window and its controls have repainted.
  image captureView() {
    call([&](nativeDesktop&, controlSurface&) {
      ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    });
    std::this_thread::sleep_for(300ms);  // the display server catches up
    RECT c = client();
    POINT origin{0, 0};
    ::ClientToScreen(window_, &origin);
    return renderInto(c.right, c.bottom, [&](HDC dc) {
      HDC screen = ::GetDC(nullptr);
      ::BitBlt(dc, 0, 0, c.right, c.bottom, screen, origin.x, origin.y, SRCCOPY);
      ::ReleaseDC(nullptr, screen);
    });
  }

 private:
  std::string itemOnWindowThread(int index) const {
    HWND list = control(control_id::kList);
    auto length = ::SendMessageW(list, LB_GETTEXTLEN, index, 0);
    if (length < 0) return "<no item " + std::to_string(index) + ">";
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return platform::toUtf8(text);
  }

  app& app_;
  windowTestHooks hooks_;
  gdiCounts counts_;
  std::thread thread_;
  HWND window_ = nullptr;
  std::string result_;
  std::atomic<bool> finished_{false};
  std::atomic<HWND> opened_{nullptr};
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.created());
    Result<std::unique_ptr<app>> made = newApp(dir.path());
    ASSERT_TRUE(made.ok());
    a = std::move(made.value());
    ASSERT_TRUE(a->load().ok());
    MutexLock lock(a->mu);
    a->cfg.Username = "người-dùng";
    a->cfg.Server = "127.0.0.1:8882";
    a->cfg.WebBase = "http://127.0.0.1:9";
    ASSERT_TRUE(a->saveLocked().ok());
  }
  void TearDown() override {
    // Request tasks hold a reference to the application object: it outlives the test process.
    (void)a.release();
  }

  test_support::TempDir dir;
  std::unique_ptr<app> a;
};

// The state document of a signed-in account with three tunnels.
nativeState signedInState() {
  Result<nativeState> s = decodeNativeState(R"({
    "user": {"id": "u1", "username": "demo", "email": "", "role": "user", "must_change_password": false},
    "tunnels": [
      {"id": "t1", "name": "Minecraft & bạn bè", "protocol": "tcp", "local_host": "127.0.0.1", "local_port": 25565,
       "public_host": "mc.gateway.example:31001", "status": "active", "token_revoked": false, "token_saved": true,
       "run_state": {"status": "running"}},
      {"id": "t2", "name": "voice", "protocol": "udp", "local_host": "127.0.0.1", "local_port": 24454,
       "public_host": "", "status": "", "token_revoked": false, "token_saved": true},
      {"id": "t3", "name": "web", "protocol": "http", "local_host": "127.0.0.1", "local_port": 3000,
       "local_url": "http://127.0.0.1:3000", "public_host": "web.gateway.example", "status": "active",
       "token_revoked": true, "token_saved": false}
    ],
    "server": "127.0.0.1:8882", "web_base": "http://127.0.0.1:9", "saved_session": true,
    "engine_ready": true, "engine_error": ""})");
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
  return s.ok() ? s.value() : nativeState{};
}

// Puts the signed-in state into the window and fills the list as a reply would.
void showSignedIn(openWindow& w, windowPage page) {
  w.call([&](nativeDesktop& d, controlSurface& s) {
    d.model().state = signedInState();
    s.setListRedraw(false);
    s.resetList();
    for (const nativeTunnel& t : d.model().state.Tunnels) s.addListItem(t.Name);
    s.selectListItem(0);
    s.setListRedraw(true);
    s.setText(id::kIdentity, "@demo");
    s.setText(id::kStatus, fmt::format(window_text::kSynced, d.model().state.Tunnels.size()));
    d.showPage(page);
  });
}

TEST_F(Window, OpensAtTwentyTwentyWithTheOuterSizeOfTheScaleRule) {
  if (std::optional<screenSize> s = expectedScreen()) {
    ASSERT_EQ(::GetSystemMetrics(SM_CXSCREEN), s->width);
    ASSERT_EQ(::GetSystemMetrics(SM_CYSCREEN), s->height);
  }
  // The sizes the design fixes for the screens the tier uses.
  struct known {
    int screenWidth, screenHeight, width, height;
  };
  const known table[] = {{1920, 1080, 1120, 780}, {1366, 768, 987, 688}};
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  RECT r{};
  ::GetWindowRect(w.window(), &r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 20);
  windowSize size = outerWindowSize(currentScale());
  EXPECT_EQ(r.right - r.left, size.width);
  EXPECT_EQ(r.bottom - r.top, size.height);
  for (const known& k : table) {
    if (k.screenWidth == ::GetSystemMetrics(SM_CXSCREEN) &&
        k.screenHeight == ::GetSystemMetrics(SM_CYSCREEN)) {
      EXPECT_EQ(r.right - r.left, k.width);
      EXPECT_EQ(r.bottom - r.top, k.height);
    }
  }
  wchar_t title[64] = {};
  ::GetWindowTextW(w.window(), title, 64);
  EXPECT_STREQ(title, kWindowTitle);
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(w.window(), GWL_STYLE)) & 0x12CA0000u, 0x12CA0000u);
  EXPECT_NE(::GetClassLongPtrW(w.window(), GCLP_HICON), 0)
      << "the class icon comes from resource 2";
  EXPECT_EQ(w.close(), "") << "a normal close with every control created returns no error";
}

TEST_F(Window, TheIconGroupAndTheManifestAreInTheExecutable) {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  auto* text = static_cast<const char*>(::LockResource(::LoadResource(nullptr, found)));
  std::string manifest(text, ::SizeofResource(nullptr, found));
  std::string version = fmt::format(R"(version="{}")", kVersion);
  for (const char* part : {version.c_str(), R"(processorArchitecture="amd64")",
                           R"(name="PortwarrenOrvane.Desktop")", "Portwarren Orvane Windows Native",
                           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
                           R"(publicKeyToken="6595b64144ccf1df")",
                           R"(level="asInvoker" uiAccess="false")", ">true</dpiAware>"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }

  HICON icon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(2));
  ASSERT_NE(icon, nullptr);
  HANDLE big =
      ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(2), IMAGE_ICON, 256, 256, 0);
  ASSERT_NE(big, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(static_cast<HICON>(big), &info));
  BITMAP bm{};
  ::GetObjectW(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 256);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  ::DestroyIcon(static_cast<HICON>(big));
}

// What Explorer shows under Properties > Details, read from the client's own .exe the way Explorer
// reads it (version.dll), and its manifest read from the file as a data module.
TEST(Executable, TheClientCarriesTheProjectVersionInItsResources) {
  std::wstring exe = platform::toWide(test_support::siblingExecutable("portwarren-orvane-desktop"));
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource in " << platform::toUtf8(exe);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  void* found = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &found, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(found);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  auto numbers = [](DWORD high, DWORD low) {
    return fmt::format("{}.{}.{}.{}", HIWORD(high), LOWORD(high), HIWORD(low), LOWORD(low));
  };
  EXPECT_EQ(numbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS), kVersion);
  EXPECT_EQ(numbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS), kVersion);

  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &found, &length));
  ASSERT_GE(length, 2 * sizeof(WORD));
  const auto* translation = static_cast<const WORD*>(found);
  auto text = [&](const char* name) -> std::string {
    std::wstring key = platform::toWide(
        fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", translation[0], translation[1], name));
    void* value = nullptr;
    UINT chars = 0;
    if (!::VerQueryValueW(block.data(), key.c_str(), &value, &chars) || chars == 0)
      return "(missing)";
    std::wstring_view v(static_cast<const wchar_t*>(value), chars);
    if (!v.empty() && v.back() == L'\0') v.remove_suffix(1);
    return platform::toUtf8(v);
  };
  const std::pair<const char*, std::string> fields[] = {
      {"ProductName", "Portwarren Orvane"},
      {"FileVersion", kVersion},
      {"ProductVersion", kVersion},
      {"OriginalFilename", "portwarren-orvane-desktop.exe"},
      {"FileDescription", "Portwarren Orvane desktop client"},
      {"CompanyName", "Portwarren Orvane"},
      {"LegalCopyright", "Copyright (C) 2026 Portwarren Orvane"},
  };
  for (const auto& [name, want] : fields) EXPECT_EQ(text(name), want) << name;

  HMODULE image = ::LoadLibraryExW(exe.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC manifest = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  std::string xml(static_cast<const char*>(::LockResource(::LoadResource(image, manifest))),
                  ::SizeofResource(image, manifest));
  EXPECT_NE(xml.find(fmt::format(R"(<assemblyIdentity version="{}")", kVersion)), std::string::npos)
      << xml;
  ::FreeLibrary(image);
}

TEST_F(Window, AllControlsExistWithTheirIdsClassesAndPixelRectangles) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  double scale = currentScale();
  int edits = 0;
  for (const controlSpec& c : controlTable()) {
    SCOPED_TRACE(testing::Message() << "control " << c.id);
    HWND h = w.control(c.id);
    if (h == nullptr) {
      ADD_FAILURE() << "no control";
      continue;
    }
    if (c.field) {
      EXPECT_EQ(c.id, 201 + edits++) << "edit ids follow creation order";
    }
    wchar_t cls[32] = {};
    ::GetClassNameW(h, cls, 32);
    EXPECT_EQ(_wcsicmp(cls, platform::toWide(c.className).c_str()), 0);
    auto style = static_cast<std::uint32_t>(::GetWindowLongW(h, GWL_STYLE));
    // Visibility follows the page; a list box drops its scroll bar while it does not need one.
    std::uint32_t wanted = createStyle(c) & ~control_style::kVisible & ~control_style::kVScroll;
    EXPECT_EQ(style & wanted, wanted) << std::hex << style;

    controlBounds b = controlPixels(c, scale);
    if (c.id == id::kStatus) b = pixelBounds(554, 579, 446, 70, scale);  // on the "login" page
    RECT r = w.controlRect(c.id);
    EXPECT_EQ(r.left, b.x);
    EXPECT_EQ(r.top, b.y);
    EXPECT_EQ(r.right - r.left, b.width);
    EXPECT_EQ(r.bottom - r.top, b.height);
  }
  EXPECT_EQ(edits, 8);
  EXPECT_EQ(::SendMessageW(w.control(id::kRemember), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(::SendMessageW(w.control(id::kList), LB_GETITEMHEIGHT, 0, 0),
            measuredItemHeight(true, scale));
  EXPECT_EQ(windowText(w.control(id::kUsername)), "người-dùng") << "the saved user name";
  EXPECT_EQ(windowText(w.control(id::kServer)), "127.0.0.1:8882");
  EXPECT_EQ(windowText(w.control(id::kWebBase)), "http://127.0.0.1:9");
  EXPECT_EQ(windowText(w.control(id::kPort)), "25565");
  auto fontOf = [&](int c) { return ::SendMessageW(w.control(c), WM_GETFONT, 0, 0); };
  EXPECT_NE(fontOf(id::kLogs), fontOf(id::kSignIn)) << "the log box has the mono font";
  EXPECT_NE(fontOf(id::kStatus), fontOf(id::kSignIn)) << "the status line has the small font";
  EXPECT_NE(fontOf(id::kLogs), fontOf(id::kStatus));
  EXPECT_EQ(w.close(), "");
}

TEST_F(Window, PagesShowAndHideTheControls) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  double scale = currentScale();
  struct step {
    windowPage page;
    bool signedIn;
    const char* protocol;
  };
  const step steps[] = {
      {windowPage::login, false, "tcp"},    {windowPage::workspace, false, "tcp"},
      {windowPage::settings, false, "tcp"}, {windowPage::workspace, true, "tcp"},
      {windowPage::create, true, "tcp"},    {windowPage::create, true, "http"},
      {windowPage::logs, true, "tcp"},      {windowPage::settings, true, "udp"},
      {windowPage::login, true, "tcp"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(testing::Message() << pageName(s.page)
                                    << (s.signedIn ? " signed in " : " signed out ") << s.protocol);
    if (s.signedIn) {
      showSignedIn(w, s.page);
    } else {
      w.call([&](nativeDesktop& d, controlSurface&) { d.showPage(s.page); });
    }
    windowModel m;
    w.call([&](nativeDesktop& d, controlSurface&) {
      d.model().selectedProtocol = protocolOfWord(s.protocol);
      d.showPage(s.page);
      m = d.model();
    });
    for (const controlSpec& c : controlTable()) {
      EXPECT_EQ(::IsWindowVisible(w.control(c.id)) != FALSE, controlVisible(m, c))
          << "control " << c.id;
      if (hasEnableRule(c.id)) {
        EXPECT_EQ(::IsWindowEnabled(w.control(c.id)) != FALSE, controlEnabled(m, c.id))
            << "control " << c.id;
      }
    }
    logicalRect sr = statusLineRect(s.page);
    controlBounds b = pixelBounds(sr.x, sr.y, sr.width, sr.height, scale);
    RECT r = w.controlRect(id::kStatus);
    EXPECT_EQ(r.left, b.x);
    EXPECT_EQ(r.top, b.y);
    EXPECT_EQ(r.right - r.left, b.width);
    EXPECT_EQ(r.bottom - r.top, b.height);
  }
  // A change of page moves the keyboard focus to the page's first input.
  int focused = 0;
  w.call([&](nativeDesktop& d, controlSurface&) {
    d.showPage(windowPage::settings);
    d.showPage(windowPage::create);
    focused = ::GetDlgCtrlID(::GetFocus());
  });
  EXPECT_EQ(focused, id::kName);
  EXPECT_EQ(w.close(), "");
}

// The start-up "restore" keeps the window busy until its reply: closing is refused meanwhile and
// works once the reply is in.
TEST_F(Window, CloseIsRefusedWhileTheStartUpRequestRuns) {
  test_support::devGateway& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  std::string session = gw.login("demo", "demo-password");
  ASSERT_FALSE(session.empty());
  {
    MutexLock lock(a->mu);
    a->cfg.WebBase = gw.url();
    a->cfg.RememberToken = protectSecret(session).value();
    ASSERT_TRUE(a->saveLocked().ok());
  }
  gw.addFault({{"path", "/api/v1/profile"}, {"delay_ms", 2500}, {"times", 1}});
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  ASSERT_TRUE(w.busy()) << "the restore is in flight";
  ::SendMessageW(w.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(w.window())) << "closing is refused while busy";
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kWaitBeforeClosing);
  w.waitIdle();
  EXPECT_EQ(w.close(), "");
}

// Signing in through the real window against the development gateway: name and password typed,
// Enter pressed in the password field (the message loop's rule for the "login" page), and the
// workspace then lists the account's tunnel.
TEST_F(Window, EnterOnTheLoginPageSignsInAndShowsTheWorkspace) {
  test_support::devGateway& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  std::string session = gw.login("demo", "demo-password");
  ASSERT_FALSE(gw.createTunnel(session, "minecraft").first.empty());
  {
    MutexLock lock(a->mu);
    a->cfg.WebBase = gw.url();
    ASSERT_TRUE(a->saveLocked().ok());
  }
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  ::SetWindowTextW(w.control(id::kUsername), L"demo");
  ::SetWindowTextW(w.control(id::kPassword), L"demo-password");
  ::PostMessageW(w.control(id::kPassword), WM_KEYDOWN, VK_RETURN, 0);
  for (int i = 0; i < 100 && !w.busy() && windowText(w.control(id::kPassword)).size() > 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  w.waitIdle();
  std::string page;
  w.call([&](nativeDesktop& d, controlSurface&) { page = pageName(d.model().page); });
  EXPECT_EQ(page, "workspace");
  EXPECT_EQ(windowText(w.control(id::kIdentity)), "@demo");
  EXPECT_EQ(windowText(w.control(id::kPassword)), "")
      << "the password leaves the window with the request";
  EXPECT_EQ(::SendMessageW(w.control(id::kList), LB_GETCOUNT, 0, 0), 1);
  EXPECT_TRUE(::IsWindowVisible(w.control(id::kList)));
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kSignInDone);
  EXPECT_EQ(w.close(), "");
}

// A refused sign-in through the real window: the fields are disabled while the request runs,
// which takes the keyboard focus away, and the focus comes back to the password field, where
// Enter was pressed, so the user can type again at once.
TEST_F(Window, AFailedSignInGivesTheFocusBackToThePasswordField) {
  test_support::devGateway& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  {
    MutexLock lock(a->mu);
    a->cfg.WebBase = gw.url();
    ASSERT_TRUE(a->saveLocked().ok());
  }
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  w.call([&](nativeDesktop&, controlSurface& s) {
    s.setText(id::kUsername, "demo");
    s.setText(id::kPassword, "wrong");
    s.focus(id::kPassword);
  });
  ::PostMessageW(w.control(id::kPassword), WM_KEYDOWN, VK_RETURN, 0);
  for (int i = 0; i < 100 && !w.busy() && windowText(w.control(id::kPassword)).size() > 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  w.waitIdle();
  int focused = 0;
  w.call([&](nativeDesktop&, controlSurface&) { focused = ::GetDlgCtrlID(::GetFocus()); });
  EXPECT_EQ(focused, id::kPassword);
  EXPECT_EQ(windowText(w.control(id::kStatus)), "invalid username or password");
  EXPECT_TRUE(::IsWindowEnabled(w.control(id::kPassword)));
  EXPECT_EQ(w.close(), "");
}

// The protocol menu opens under the chooser with the three items, returns the chosen item's id
// and 0 when dismissed. Keys go to the menu's own window while it tracks.
TEST_F(Window, TheProtocolMenuReturnsTheChosenItem) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  showSignedIn(w, windowPage::create);
  struct menuCase {
    std::vector<WPARAM> keys;
    int chosen;
  };
  const menuCase cases[] = {
      {{VK_DOWN, VK_RETURN}, kMenuTCP},
      {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, kMenuHTTP},
      {{VK_ESCAPE}, 0},
  };
  for (const menuCase& c : cases) {
    std::atomic<int> chosen{-1};
    std::thread opener([&] {
      (void)callOnWindowThread(
          w.window(), [&](nativeDesktop&, controlSurface& s) { chosen = s.chooseProtocol(); });
    });
    HWND menu = nullptr;
    for (int i = 0; i < 200 && menu == nullptr; ++i) {
      std::this_thread::sleep_for(20ms);
      HWND m = ::FindWindowW(L"#32768", nullptr);
      if (m != nullptr && ::IsWindowVisible(m)) menu = m;
    }
    if (menu == nullptr) {
      ADD_FAILURE() << "no menu opened";
      ::PostMessageW(w.window(), WM_CANCELMODE, 0, 0);
      opener.join();
      continue;
    }
    auto items = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
    EXPECT_NE(items, nullptr);
    if (items != nullptr) {
      EXPECT_EQ(::GetMenuItemCount(items), 3);
      wchar_t text[64] = {};
      ::GetMenuStringW(items, 2, text, 64, MF_BYPOSITION);
      EXPECT_EQ(platform::toUtf8(text), "HTTP / website && WebSocket")
          << "the \"&\" doubled, so the system shows it and takes it for no access key";
    }
    RECT chooser{}, at{};
    ::GetWindowRect(w.control(id::kProtocol), &chooser);
    ::GetWindowRect(menu, &at);
    EXPECT_EQ(at.left, chooser.left) << "the menu opens at the chooser's left edge";
    EXPECT_EQ(at.top, chooser.bottom) << "and below it";
    for (WPARAM key : c.keys) {
      ::PostMessageW(menu, WM_KEYDOWN, key, 0);
      std::this_thread::sleep_for(30ms);
    }
    opener.join();
    EXPECT_EQ(chosen.load(), c.chosen);
  }
  EXPECT_EQ(w.close(), "");
}

std::string clipboardText() {
  std::string out;
  if (!::OpenClipboard(nullptr)) return "<clipboard not opened>";
  if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(::GlobalLock(h))) {
      out = platform::toUtf8(p);
      ::GlobalUnlock(h);
    }
  }
  ::CloseClipboard();
  return out;
}

// The control surface over the real controls: texts in both directions, the password character,
// the list, and the clipboard with its failures.
TEST_F(Window, TheSurfaceDrivesTheRealControls) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();

  std::string longText(2000, 'x');
  std::string readBack, vietnamese;
  w.call([&](nativeDesktop&, controlSurface& s) {
    s.setText(id::kName, longText);
    readBack = s.text(id::kName);
    s.setText(id::kName, "Máy chủ & bạn bè");
    vietnamese = s.text(id::kName);
  });
  EXPECT_EQ(readBack.size(), 1023u) << "read through a buffer of 1024 units";
  EXPECT_EQ(vietnamese, "Máy chủ & bạn bè");

  auto passwordChar = [&] {
    return ::SendMessageW(w.control(id::kPassword), EM_GETPASSWORDCHAR, 0, 0);
  };
  w.call([](nativeDesktop&, controlSurface& s) { s.setPasswordVisible(true); });
  EXPECT_EQ(passwordChar(), 0);
  w.call([](nativeDesktop&, controlSurface& s) { s.setPasswordVisible(false); });
  EXPECT_EQ(passwordChar(), L'*');

  int selection = -2, empty = -2;
  w.call([&](nativeDesktop&, controlSurface& s) {
    s.resetList();
    empty = s.listSelection();
    s.addListItem("một");
    s.addListItem("hai");
    s.selectListItem(1);
    selection = s.listSelection();
  });
  EXPECT_LT(empty, 0);
  EXPECT_EQ(selection, 1);
  EXPECT_EQ(::SendMessageW(w.control(id::kList), LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(w.listItem(1), "hai");

  struct copyCase {
    std::string text;
    std::string error;  // empty: copied
  };
  const copyCase cases[] = {
      {"mc.gateway.example:31001", ""},
      {"", std::string(window_text::kNoEndpoint)},
      {std::string("a\0b", 3), std::string(window_text::kClipboardWrite)},
      {"máy.gateway.example:1", ""},
  };
  for (const copyCase& c : cases) {
    std::string error = "<not run>";
    w.call([&](nativeDesktop&, controlSurface& s) { error = s.copyToClipboard(c.text).text(); });
    EXPECT_EQ(error, c.error) << c.text;
    if (c.error.empty()) {
      EXPECT_EQ(clipboardText(), c.text);
    }
  }
  EXPECT_EQ(w.close(), "");
}

// The selected item read from the test thread while the window thread refills the list with an
// item that grows and shrinks, as a reply that adds " / local: running" does: every read is one
// whole item, never a piece of one or one padded out. (Read with one message for the length and
// another for the text, a growing item was written past the buffer and broke the heap.)
TEST_F(Window, TheSelectedItemIsReadWholeWhileTheWindowRefillsTheList) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  const std::string shorter = "minecraft | TCP | 127.0.0.1:40000 | 127.0.0.1:25565 | active";
  const std::string longer = shorter + " / local: running";
  auto fill = [&](const std::string& item) {
    return [&item](nativeDesktop&, controlSurface& s) {
      s.resetList();
      s.addListItem(item);
      s.selectListItem(0);
    };
  };
  w.call(fill(shorter));
  std::atomic<bool> reading{true};
  std::thread refill([&, window = w.window()] {
    for (bool grow = true; reading; grow = !grow) {
      (void)callOnWindowThread(window, fill(grow ? longer : shorter));
    }
  });
  int torn = 0;
  std::string example;
  for (int i = 0; i < 1000; ++i) {
    std::string item = w.selectedItem();
    if (item != shorter && item != longer) {
      ++torn;
      example = item;
    }
  }
  reading = false;
  refill.join();
  EXPECT_EQ(torn, 0) << "of 1000 reads; one was \"" << example << "\" (" << example.size()
                     << " bytes)";
}

// A state reply of seven tunnels ("s1" to "s7"), the fifth one's status as given.
std::string sevenTunnels(const std::string& fifthStatus) {
  nlohmann::json tunnels = nlohmann::json::array();
  for (int i = 1; i <= 7; ++i) {
    tunnels.push_back({{"id", "t" + std::to_string(i)},
                       {"name", "s" + std::to_string(i)},
                       {"protocol", "tcp"},
                       {"local_host", "127.0.0.1"},
                       {"local_port", 25560 + i},
                       {"public_host", "127.0.0.1:" + std::to_string(31000 + i)},
                       {"status", i == 5 ? fifthStatus : "active"},
                       {"token_revoked", false},
                       {"token_saved", true}});
  }
  return nlohmann::json{{"user", {{"username", "demo"}}},
                        {"tunnels", tunnels},
                        {"server", "s"},
                        {"web_base", "w"},
                        {"saved_session", true},
                        {"engine_ready", true},
                        {"engine_error", ""}}
      .dump();
}

// The user scrolls the list away from the selected tunnel; the five-second refresh must not
// scroll it back, whether its reply changes an item (a refill) or nothing.
TEST_F(Window, ARefreshKeepsTheListWhereTheUserScrolledIt) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  auto refresh = [&](const std::string& fifthStatus) {
    w.call([&](nativeDesktop& d, controlSurface&) {
      d.finish(nativeResult{requestKind::refresh, "refresh", sevenTunnels(fifthStatus), {}, true});
    });
  };
  refresh("active");
  HWND list = w.control(id::kList);
  ASSERT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 7);
  ::SendMessageW(list, LB_SETCURSEL, 1, 0);
  ::SendMessageW(list, LB_SETTOPINDEX, 4, 0);
  const LRESULT top = ::SendMessageW(list, LB_GETTOPINDEX, 0, 0);
  ASSERT_GT(top, 1) << "the selection is out of view";
  for (const char* fifth : {"inactive", "inactive", "active"}) {
    refresh(fifth);
    EXPECT_EQ(::SendMessageW(list, LB_GETTOPINDEX, 0, 0), top) << fifth;
    EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), 1) << fifth;
  }
  EXPECT_NE(w.listItem(4).find("| active"), std::string::npos) << w.listItem(4);
  EXPECT_EQ(w.close(), "");
}

// README's first step: with the name remembered, the password typed at once, then Enter.
TEST_F(Window, WithTheNameRememberedThePasswordTypedAtOnceSignsIn) {
  test_support::devGateway& gw = test_support::devGateway::fresh();
  ASSERT_FALSE(gw.url().empty()) << gw.error();
  {
    MutexLock lock(a->mu);
    a->cfg.Username = "demo";
    a->cfg.WebBase = gw.url();
    ASSERT_TRUE(a->saveLocked().ok());
  }
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  HWND focused = nullptr;
  w.call([&](nativeDesktop&, controlSurface&) { focused = ::GetFocus(); });
  EXPECT_EQ(focused, w.control(id::kPassword)) << "control " << ::GetDlgCtrlID(focused);
  ASSERT_NE(focused, nullptr);
  for (wchar_t c : std::wstring(L"demo-password")) ::PostMessageW(focused, WM_CHAR, c, 0);
  ::PostMessageW(focused, WM_KEYDOWN, VK_RETURN, 0);
  std::string page;
  EXPECT_TRUE(eventually(
      [&] {
        w.call([&](nativeDesktop& d, controlSurface&) {
          page = d.model().busy ? "" : pageName(d.model().page);
        });
        return page == "workspace";
      },
      30s))
      << page << " / " << windowText(w.control(id::kStatus));
  EXPECT_EQ(windowText(w.control(id::kUsername)), "demo");
  EXPECT_EQ(windowText(w.control(id::kIdentity)), "@demo");
  EXPECT_EQ(w.close(), "");
}

// The log box through the control surface: scrolled to its last line, back to a line, and
// scrolled sideways for a long line.
TEST_F(Window, TheLogBoxScrollsToItsNewestLineAndSideways) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  showSignedIn(w, windowPage::logs);
  HWND logs = w.control(id::kLogs);
  EXPECT_NE(::GetWindowLongW(logs, GWL_STYLE) & WS_HSCROLL, 0) << "a horizontal scroll bar";
  std::string text;
  for (int i = 1; i <= 200; ++i) text += (i > 1 ? "\r\n" : "") + fmt::format("line {}", i);
  text += "\r\n" + std::string(400, 'w') + " the end of a long line";
  controlSurface::textView fresh, end, back;
  w.call([&](nativeDesktop&, controlSurface& s) {
    s.setText(id::kLogs, text);
    fresh = s.textViewOf(id::kLogs);
    s.scrollTextToEnd(id::kLogs);
    end = s.textViewOf(id::kLogs);
  });
  EXPECT_EQ(fresh.firstLine, 0);
  EXPECT_FALSE(fresh.atEnd);
  EXPECT_TRUE(end.atEnd);
  EXPECT_GT(end.firstLine, 150);
  // The last line shows from its start: the view is at the left edge.
  EXPECT_EQ(::GetScrollPos(logs, SB_HORZ), 0);
  w.call([&](nativeDesktop&, controlSurface& s) {
    s.scrollTextTo(id::kLogs, 40);
    back = s.textViewOf(id::kLogs);
  });
  EXPECT_EQ(back.firstLine, 40);
  EXPECT_FALSE(back.atEnd);
  ::SendMessageW(logs, WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_GT(::GetScrollPos(logs, SB_HORZ), 0) << "the long line scrolls sideways";
  saveBMP(w.captureView(), "logs");
  EXPECT_EQ(w.close(), "");
}

// Ink (255 minus the red channel, on white) of each row of an image.
std::vector<long> rowInk(const image& img) {
  std::vector<long> rows(static_cast<std::size_t>(img.height), 0);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) rows[y] += 255 - static_cast<long>(img.at(x, y) >> 16);
  }
  return rows;
}
// The first row with ink, and the ink above a row.
int inkTop(const std::vector<long>& rows) {
  for (std::size_t y = 0; y < rows.size(); ++y) {
    if (rows[y] > 0) return static_cast<int>(y);
  }
  return static_cast<int>(rows.size());
}
long inkAbove(const std::vector<long>& rows, int row) {
  long sum = 0;
  for (int y = 0; y < row && y < static_cast<int>(rows.size()); ++y) sum += rows[y];
  return sum;
}

// Every font role, at this screen's scale, draws the Vietnamese letters whose second mark sits
// over a circumflex (or a breve's place) whole: the stacked letter carries more ink above its
// base letter than the letter with the circumflex alone, or reaches higher. The letters with a
// dot below carry ink below the base letter. Each letter is drawn as the scenes draw text: the
// theme's font, DrawTextW in a rectangle whose top is the cell's top.
TEST(Fonts, EveryRoleDrawsTheToneMarksOverACircumflexWhole) {
  const double scale = currentScale();
  gdiTheme theme(scale);
  theme.init();
  struct letters {
    const wchar_t* base;
    const wchar_t* single;
    const wchar_t* stacked;
    bool below;  // the second mark is a dot below
  };
  const letters sample[] = {
      {L"O", L"\u00d4", L"\u1ed2", false}, {L"o", L"\u00f4", L"\u1ed3", false},  // Ồ ồ
      {L"A", L"\u00c2", L"\u1ea6", false}, {L"a", L"\u00e2", L"\u1ea7", false},  // Ầ ầ
      {L"E", L"\u00ca", L"\u1ec2", false}, {L"e", L"\u00ea", L"\u1ec3", false},  // Ể ể
      {L"O", L"\u00d4", L"\u1ed6", false}, {L"o", L"\u00f4", L"\u1ed7", false},  // Ỗ ỗ
      {L"A", L"\u00c2", L"\u1eaa", false}, {L"a", L"\u00e2", L"\u1eab", false},  // Ẫ ẫ
      {L"O", L"\u01a0", L"\u1ee2", true},  {L"o", L"\u01a1", L"\u1ee3", true},   // Ợ ợ
      {L"A", L"\u00c2", L"\u1eac", true},  {L"a", L"\u00e2", L"\u1ead", true},   // Ậ ậ
  };
  const std::string whole = "Ồ ồ Ầ ầ Ể ể Ỗ ỗ Ẫ ẫ Ợ ợ Ậ ậ";
  image all = renderInto(600, 70 * static_cast<int>(kFonts.size()), [&](HDC dc) {
    RECT r{0, 0, 600, 70 * static_cast<LONG>(kFonts.size())};
    ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    for (std::size_t i = 0; i < kFonts.size(); ++i) {
      const int top = 70 * static_cast<int>(i) + 8;
      theme.execute(
          dc, std::vector<drawOp>{textOp{
                  {8, top, 592, top + 60}, whole, 0, kFonts[i].role, text_format::kSingleLine}});
    }
  });
  saveBMP(all, "tone-marks");
  for (const fontSpec& f : kFonts) {
    const int cell = fontHeight(f.role, scale);
    auto draw = [&](const wchar_t* letter) {
      return rowInk(renderInto(4 * cell, 3 * cell, [&](HDC dc) {
        RECT r{0, 0, 4 * cell, 3 * cell};
        ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        theme.execute(dc, std::vector<drawOp>{textOp{{cell, cell, 3 * cell, 2 * cell},
                                                     platform::toUtf8(letter),
                                                     0,
                                                     f.role,
                                                     text_format::kSingleLine}});
      }));
    };
    for (const letters& l : sample) {
      const std::vector<long> base = draw(l.base), single = draw(l.single),
                              stacked = draw(l.stacked);
      SCOPED_TRACE(testing::Message()
                   << f.name << " (" << cell << " px): " << platform::toUtf8(l.stacked));
      if (l.below) {
        // Below the base letter's last row of ink.
        int bottom = static_cast<int>(base.size());
        while (bottom > 0 && base[bottom - 1] == 0) --bottom;
        long under = 0, singleUnder = 0;
        for (std::size_t y = static_cast<std::size_t>(bottom); y < stacked.size(); ++y) {
          under += stacked[y];
          singleUnder += single[y];
        }
        EXPECT_GT(under, singleUnder) << "the dot below";
        continue;
      }
      // Below 14 pixels a capital leaves about three rows for two marks, and the hinting of
      // the fonts Wine stands in for Segoe UI and Consolas merges them there (a tilde with the
      // circumflex, in captions and in the log box on the smaller screen): not checked there.
      if (cell < 14 && std::iswupper(l.base[0])) continue;
      const int top = inkTop(base);
      EXPECT_TRUE(inkAbove(stacked, top) > inkAbove(single, top) ||
                  inkTop(stacked) < inkTop(single))
          << "ink above the letter: " << inkAbove(stacked, top) << " against "
          << inkAbove(single, top) << " with the circumflex alone; ink from row " << inkTop(stacked)
          << " against " << inkTop(single);
    }
  }
  theme.dispose();
}

// Whether a pixel of the capture shows the colour of every filled rectangle and box of the scene
// where no later operation paints over it.
void expectSceneColours(const image& img, const drawList& scene, int minimumChecked) {
  const std::vector<drawOp>& ops = scene.ops();
  auto rectOf = [](const drawOp& op) -> std::optional<nativeRect> {
    if (auto* f = std::get_if<fillOp>(&op)) return f->rect;
    if (auto* b = std::get_if<boxOp>(&op)) return b->rect;
    if (auto* t = std::get_if<textOp>(&op)) return t->rect;
    if (auto* r = std::get_if<focusRectOp>(&op)) return r->rect;
    return std::nullopt;
  };
  int checked = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    nativeRect r;
    std::uint32_t colour = 0;
    int inset = 0;
    if (auto* f = std::get_if<fillOp>(&ops[i])) {
      r = f->rect;
      colour = f->colour;
    } else if (auto* b = std::get_if<boxOp>(&ops[i])) {
      r = b->rect;
      colour = b->fill;
      inset = b->corner / 2 + 2;  // clear of the border and the rounded corners
    } else {
      continue;
    }
    // The first point of a grid over the rectangle's inside that no later operation touches.
    std::optional<std::pair<int, int>> sample;
    constexpr int kGrid = 16;
    int left = r.Left + inset, top = r.Top + inset, right = r.Right - inset,
        bottom = r.Bottom - inset;
    for (int gy = 0; gy <= kGrid && !sample && bottom > top; ++gy) {
      for (int gx = 0; gx <= kGrid && !sample && right > left; ++gx) {
        int x = left + (right - 1 - left) * gx / kGrid;
        int y = top + (bottom - 1 - top) * gy / kGrid;
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
        bool covered = false;
        for (std::size_t j = i + 1; j < ops.size() && !covered; ++j) {
          if (std::optional<nativeRect> later = rectOf(ops[j])) {
            covered = x >= later->Left - 1 && x <= later->Right && y >= later->Top - 1 &&
                      y <= later->Bottom;
          }
        }
        if (!covered) sample = std::make_pair(x, y);
      }
    }
    if (!sample) continue;
    ++checked;
    EXPECT_EQ(img.at(sample->first, sample->second), colour)
        << std::hex << "operation " << std::dec << i << " " << ops[i] << " at (" << sample->first
        << ", " << sample->second << ")";
  }
  EXPECT_GE(checked, minimumChecked) << "rectangles whose colour could be checked";
}

// What the window's scene is now, built on the window thread as WM_PRINTCLIENT builds it.
drawList currentScene(openWindow& w) {
  drawList scene(1.0);
  w.call([&](nativeDesktop& d, controlSurface&) {
    RECT c{};
    ::GetClientRect(w.window(), &c);
    HWND f = ::GetFocus();
    std::optional<int> focused;
    if (f != nullptr && ::IsChild(w.window(), f)) focused = ::GetDlgCtrlID(f);
    (void)d.selected();
    scene = paintScene(d.model(), nativeRect{c.left, c.top, c.right, c.bottom}, focused);
  });
  return scene;
}

TEST_F(Window, CapturesShowThePaletteColoursAtTheSceneRectangles) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  RECT c = w.client();

  image login = w.captureScene();
  ASSERT_EQ(login.width, c.right);
  drawList loginScene = currentScene(w);
  expectSceneColours(login, loginScene, 7);
  double scale = currentScale();
  EXPECT_EQ(login.at(scaled(200, scale), scaled(20, scale)), palette::kDarkPanel)
      << "the login panel";
  EXPECT_EQ(login.at(c.right - 5, c.bottom - 5), palette::kPageBackground);
  saveBMP(login, "login-scene");
  saveBMP(w.captureView(), "login");

  showSignedIn(w, windowPage::workspace);
  image workspace = w.captureScene();
  expectSceneColours(workspace, currentScene(w), 8);
  EXPECT_EQ(workspace.at(scaled(100, scale), scaled(400, scale)), palette::kDarkPanel)
      << "the sidebar";
  saveBMP(workspace, "workspace-scene");
  saveBMP(w.captureView(), "workspace");

  // A measurement, not a check: how long one full workspace scene takes to paint.
  constexpr int kFrames = 100;
  auto start = std::chrono::steady_clock::now();
  (void)renderInto(c.right, c.bottom, [&](HDC dc) {
    for (int i = 0; i < kFrames; ++i)
      ::SendMessageW(w.window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  });
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[measure] workspace scene paint: %.2f ms per frame (%d frames, %ldx%ld)\n",
              ms / kFrames, kFrames, c.right, c.bottom);
  EXPECT_EQ(w.close(), "");
}

// --- The whole flow, driven as a user drives it -----------------------------------------------
//
// Every step below reaches the window through its controls only: texts typed with WM_SETTEXT,
// buttons pressed with BM_CLICK, the list's selection read back with LB_GETCURSEL/LB_GETTEXT (in
// one step on the window thread), the confirmation box answered through its own Yes button. The
// window object is only read, to wait until no request is in flight.

// Presses a button the way a click does, once the window is free: the five-second refresh may
// have a request in flight, and a click while busy is ignored by design. Checking and pressing
// happen in one step on the window thread, so no timer tick slips in between. The button must be
// visible and enabled, as for a real click.
void press(openWindow& w, int button) {
  HWND b = w.control(button);
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until;) {
    bool pressed = false;
    w.call([&](nativeDesktop& d, controlSurface&) {
      if (d.model().busy) return;
      pressed = true;
      EXPECT_TRUE(::IsWindowVisible(b)) << "button " << button << " is hidden";
      EXPECT_TRUE(::IsWindowEnabled(b)) << "button " << button << " is disabled";
      ::SendMessageW(b, BM_CLICK, 0, 0);
    });
    if (pressed) return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the window stayed busy; button " << button << " not pressed";
}

// Types a text into an edit field, replacing what it held.
void type(openWindow& w, int field, std::string_view text) {
  ::SetWindowTextW(w.control(field), platform::toWide(text).c_str());
}

std::string currentPage(openWindow& w) {
  std::string page;
  w.call([&](nativeDesktop& d, controlSurface&) { page = pageName(d.model().page); });
  return page;
}

// Whether the process of a pid has ended (or never existed).
bool processEnded(int64_t pid, DWORD waitMs) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return true;
  bool ended = ::WaitForSingleObject(h, waitMs) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

// The visible top-level window of this class of the thread, or null.
HWND windowOfThread(DWORD thread, std::wstring_view className) {
  struct search {
    std::wstring_view className;
    HWND found = nullptr;
  } s{className};
  ::EnumThreadWindows(
      thread,
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<search*>(p);
        wchar_t cls[64] = {};
        ::GetClassNameW(h, cls, 64);
        if (std::wstring_view(cls) == s->className && ::IsWindowVisible(h)) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// A message box of the thread, or null.
HWND dialogOfThread(DWORD thread) { return windowOfThread(thread, L"#32770"); }

// The result box of a connection check on the thread, or null.
HWND checkBoxOfThread(DWORD thread) { return windowOfThread(thread, kCheckBoxClassName); }

// What a top-level window shows of its client area on the screen.
image captureWindow(HWND h) {
  ::RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  std::this_thread::sleep_for(300ms);  // the display server catches up
  RECT c{};
  ::GetClientRect(h, &c);
  POINT origin{0, 0};
  ::ClientToScreen(h, &origin);
  return renderInto(c.right, c.bottom, [&](HDC dc) {
    HDC screen = ::GetDC(nullptr);
    ::BitBlt(dc, 0, 0, c.right, c.bottom, screen, origin.x, origin.y, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
  });
}

// --- What a screen reader reads ---------------------------------------------------------------
//
// The tree is read back as a reader reads it, from another thread (another COM apartment):
// AccessibleObjectFromWindow on the window and on its controls, AccessibleChildren, then each
// element's name, value, role and state.

// COM on the calling thread, for one test.
struct comApartment {
  comApartment() : ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~comApartment() {
    if (ok) ::CoUninitialize();
  }
  bool ok;
};

struct readNode {
  std::string name, value;
  long role = 0, state = 0;
  std::vector<readNode> children;
};

std::string takeBSTR(BSTR b) {
  std::string s = b == nullptr ? "" : platform::toUtf8(std::wstring_view(b, ::SysStringLen(b)));
  ::SysFreeString(b);
  return s;
}

readNode readElement(IAccessible* acc, LONG child) {
  readNode n;
  VARIANT id{};
  id.vt = VT_I4;
  id.lVal = child;
  BSTR b = nullptr;
  if (acc->get_accName(id, &b) == S_OK) n.name = takeBSTR(b);
  b = nullptr;
  if (acc->get_accValue(id, &b) == S_OK) n.value = takeBSTR(b);
  VARIANT v{};
  if (acc->get_accRole(id, &v) == S_OK && v.vt == VT_I4) n.role = v.lVal;
  v = VARIANT{};
  if (acc->get_accState(id, &v) == S_OK && v.vt == VT_I4) n.state = v.lVal;
  return n;
}

readNode readTree(IAccessible* acc) {
  readNode n = readElement(acc, CHILDID_SELF);
  LONG count = 0;
  EXPECT_EQ(acc->get_accChildCount(&count), S_OK);
  if (count <= 0) return n;
  std::vector<VARIANT> kids(static_cast<size_t>(count));
  LONG got = 0;
  EXPECT_TRUE(SUCCEEDED(::AccessibleChildren(acc, 0, count, kids.data(), &got)));
  EXPECT_EQ(got, count);
  for (LONG i = 0; i < got; ++i) {
    VARIANT& k = kids[static_cast<size_t>(i)];
    if (k.vt == VT_DISPATCH && k.pdispVal != nullptr) {
      IAccessible* child = nullptr;
      if (SUCCEEDED(k.pdispVal->QueryInterface(__uuidof(IAccessible),
                                               reinterpret_cast<void**>(&child)))) {
        n.children.push_back(readTree(child));
        child->Release();
      }
    } else if (k.vt == VT_I4) {
      n.children.push_back(readElement(acc, k.lVal));
    }
    ::VariantClear(&k);
  }
  return n;
}

// The window's (or a control's, a box's) accessible object, or null when it gives none.
IAccessible* accessibleOf(HWND h) {
  IAccessible* acc = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(h, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible), reinterpret_cast<void**>(&acc))))
    return nullptr;
  return acc;
}

readNode readWindow(HWND h) {
  IAccessible* acc = accessibleOf(h);
  if (acc == nullptr) {
    ADD_FAILURE() << "no accessible object";
    return {};
  }
  readNode n = readTree(acc);
  acc->Release();
  return n;
}

// The tree the window means to serve now, built on its thread from its controls.
accessibleNode expectedTree(openWindow& w) {
  accessibleNode out;
  w.call([&](nativeDesktop& d, controlSurface& s) {
    accessibleFacts f;
    f.text = [&](int control) { return windowText(w.control(control)); };
    f.focused = s.focusedControl();
    f.rememberChecked = s.checked(id::kRemember);
    f.listTop = s.listTopIndex();
    (void)d.selected();
    out = accessibleWindow(d.model(), f);
  });
  return out;
}

// Names, values, roles and children as served; states too, but for "unavailable", which the
// five-second refresh may change between the two reads.
void expectReadBack(const readNode& got, const accessibleNode& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.value, want.value);
  EXPECT_EQ(static_cast<std::uint32_t>(got.role), want.role);
  EXPECT_EQ(static_cast<std::uint32_t>(got.state) & ~accessible_state::kUnavailable,
            want.state & ~accessible_state::kUnavailable);
  ASSERT_EQ(got.children.size(), want.children.size());
  for (size_t i = 0; i < want.children.size(); ++i) {
    expectReadBack(got.children[i], want.children[i], where + " / " + want.children[i].name);
  }
}

std::vector<std::string> namesOf(const readNode& n) {
  std::vector<std::string> out;
  for (const readNode& c : n.children) out.push_back(c.name);
  return out;
}

// The signed-in state with its first two tunnels.
void showTwoTunnels(openWindow& w) {
  showSignedIn(w, windowPage::workspace);
  w.call([&](nativeDesktop& d, controlSurface& s) {
    d.model().state.Tunnels.resize(2);
    s.setListRedraw(false);
    s.resetList();
    for (const nativeTunnel& t : d.model().state.Tunnels) s.addListItem(t.Name);
    s.selectListItem(0);
    s.setListRedraw(true);
    s.focus(id::kList);
  });
}

TEST_F(Window, AReaderReadsEveryControlAndTunnelOfTheLoginWorkspaceAndCreatePages) {
  comApartment com;
  ASSERT_TRUE(com.ok);
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();

  // Login: the two fields by their labels, the four buttons and the remember box by their
  // captions, the status line by what it says.
  readNode login = readWindow(w.window());
  expectReadBack(login, expectedTree(w), "login");
  EXPECT_EQ(login.name, "Portwarren Orvane");
  EXPECT_EQ(login.role, ROLE_SYSTEM_CLIENT);
  ASSERT_GE(login.children.size(), 7u);
  std::vector<std::string> loginNames = namesOf(login);
  loginNames.resize(6);
  EXPECT_EQ(loginNames,
            (std::vector<std::string>{"Tên tài khoản", "Mật khẩu", "Hiện", "Ghi nhớ đăng nhập",
                                      "Đăng nhập", std::string(window_text::kGatewaySettings)}));
  EXPECT_EQ(login.children[0].role, ROLE_SYSTEM_TEXT);
  EXPECT_EQ(login.children[0].value, "người-dùng");
  EXPECT_TRUE(login.children[1].state & STATE_SYSTEM_PROTECTED);
  EXPECT_EQ(login.children[3].role, ROLE_SYSTEM_CHECKBUTTON);
  EXPECT_TRUE(login.children[3].state & STATE_SYSTEM_CHECKED);
  EXPECT_EQ(login.children[4].role, ROLE_SYSTEM_PUSHBUTTON);
  // Each control answers for itself as well, as a reader asks a focused control.
  for (int control : {id::kUsername, id::kPassword, id::kShowPassword, id::kRemember, id::kSignIn,
                      id::kGatewaySettings, id::kStatus}) {
    SCOPED_TRACE(control);
    IAccessible* acc = accessibleOf(w.control(control));
    ASSERT_NE(acc, nullptr) << "the control gives no accessible object";
    readNode own = readTree(acc);
    acc->Release();
    const accessibleNode tree = expectedTree(w);
    const accessibleNode* want = accessibleControl(tree, control);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(own.name, want->name);
    EXPECT_EQ(static_cast<std::uint32_t>(own.role), want->role);
  }

  // The workspace with two tunnels: one list item each, named as its row reads.
  showTwoTunnels(w);
  readNode workspace = readWindow(w.window());
  expectReadBack(workspace, expectedTree(w), "workspace");
  IAccessible* list = accessibleOf(w.control(id::kList));
  ASSERT_NE(list, nullptr);
  readNode items = readTree(list);
  list->Release();
  EXPECT_EQ(items.role, ROLE_SYSTEM_LIST);
  EXPECT_EQ(namesOf(items), (std::vector<std::string>{
                                "Minecraft & bạn bè, TCP, Đang online, mc.gateway.example:31001",
                                "voice, UDP, Chưa kết nối, Gateway chưa cấp endpoint"}));
  ASSERT_EQ(items.children.size(), 2u);
  EXPECT_EQ(items.children[0].role, ROLE_SYSTEM_LISTITEM);
  EXPECT_TRUE(items.children[0].state & STATE_SYSTEM_SELECTED);
  EXPECT_FALSE(items.children[1].state & STATE_SYSTEM_SELECTED);

  // The create page: the chooser by its label, with the protocol as its value.
  w.call([](nativeDesktop& d, controlSurface&) { d.showPage(windowPage::create); });
  readNode create = readWindow(w.window());
  expectReadBack(create, expectedTree(w), "create");
  bool chooser = false;
  for (const readNode& c : create.children) {
    if (c.name == "Giao thức") {
      chooser = true;
      EXPECT_EQ(c.value, "TCP");
      EXPECT_EQ(c.role, ROLE_SYSTEM_PUSHBUTTON);
    }
  }
  EXPECT_TRUE(chooser) << "the protocol chooser is read";
  EXPECT_EQ(w.close(), "");
}

// The delete question is the system's message box: Wine gives it no accessible object of its own
// (nor its buttons), so the window gives the box one as it opens, read from its child windows.
TEST_F(Window, AReaderReadsTheQuestionBox) {
  comApartment com;
  ASSERT_TRUE(com.ok);
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  showTwoTunnels(w);
  ::PostMessageW(w.control(id::kDelete), BM_CLICK, 0, 0);
  HWND box = nullptr;
  const DWORD thread = ::GetWindowThreadProcessId(w.window(), nullptr);
  ASSERT_TRUE(eventually([&] { return (box = dialogOfThread(thread)) != nullptr; }, 10s));
  IAccessible* ownButton = accessibleOf(::GetDlgItem(box, IDNO));
  std::printf("[note] Wine's own object for the box's button: %s\n",
              ownButton == nullptr ? "none" : "given");
  if (ownButton != nullptr) ownButton->Release();
  readNode read = readWindow(box);
  EXPECT_EQ(read.role, ROLE_SYSTEM_DIALOG);
  EXPECT_EQ(read.name, window_text::kConfirm);
  std::vector<std::string> texts, buttons;
  for (const readNode& c : read.children) {
    if (c.role == ROLE_SYSTEM_STATICTEXT) texts.push_back(c.name);
    if (c.role == ROLE_SYSTEM_PUSHBUTTON) buttons.push_back(c.name);
  }
  EXPECT_EQ(texts, std::vector<std::string>{"Xóa tunnel Minecraft & bạn bè?"});
  EXPECT_EQ(buttons.size(), 2u) << "Yes and No";
  for (const std::string& b : buttons) EXPECT_EQ(b.find('&'), std::string::npos) << b;
  ::SendMessageW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  EXPECT_EQ(w.close(), "");
}

// What changed is announced: the status line's text (a live region), a tunnel's item when its
// run starts, the selection and the focus in the list.
TEST_F(Window, ChangesAreAnnouncedToReaders) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  showTwoTunnels(w);
  struct heard {
    DWORD event;
    int control, child;
    bool operator==(const heard&) const = default;
  };
  std::vector<heard> events;  // the window thread's only
  w.call([&](nativeDesktop&, controlSurface&) {
    w.hooks().accessibleEvent = [&](DWORD e, int c, int child) { events.push_back({e, c, child}); };
  });
  auto heardSince = [&](const std::function<void(nativeDesktop&, controlSurface&)>& change) {
    w.call([&](nativeDesktop&, controlSurface&) { events.clear(); });
    w.call(change);
    std::vector<heard> out;
    w.call([&](nativeDesktop&, controlSurface&) { out = events; });
    return out;
  };
  (void)heardSince([](nativeDesktop&, controlSurface&) {});  // the first look

  EXPECT_EQ(
      heardSince([](nativeDesktop& d, controlSurface&) { d.setStatus(window_text::kStarted); }),
      (std::vector<heard>{{EVENT_OBJECT_NAMECHANGE, id::kStatus, 0},
                          {EVENT_OBJECT_LIVEREGIONCHANGED, id::kStatus, 0}}));
  EXPECT_EQ(heardSince([](nativeDesktop& d, controlSurface&) {
              d.model().state.Tunnels[1].RunState = runStatus{};
              d.model().state.Tunnels[1].RunState->Status = runState::running;
            }),
            (std::vector<heard>{{EVENT_OBJECT_NAMECHANGE, id::kList, 2}}));
  const std::vector<heard> moved = heardSince([](nativeDesktop& d, controlSurface& s) {
    s.selectListItem(1);
    d.command(id::kList, kListSelectionChanged);
  });
  EXPECT_NE(std::find(moved.begin(), moved.end(), heard{EVENT_OBJECT_SELECTION, id::kList, 2}),
            moved.end());
  EXPECT_NE(std::find(moved.begin(), moved.end(), heard{EVENT_OBJECT_FOCUS, id::kList, 2}),
            moved.end());
  w.call([&](nativeDesktop&, controlSurface&) { w.hooks().accessibleEvent = nullptr; });
  EXPECT_EQ(w.close(), "");
}

// --- Keys that need the host --------------------------------------------------------------------

// Waits until the window thread has handled every message posted to it so far: a call sent to
// it runs before its posted messages, so a call alone would look too early.
void handlePosted(openWindow& w) {
  EXPECT_TRUE(eventually(
      [&] {
        bool empty = false;
        w.call([&](nativeDesktop&, controlSurface&) {
          empty = HIWORD(::GetQueueStatus(QS_POSTMESSAGE)) == 0;
        });
        return empty;
      },
      10s));
}

TEST_F(Window, TheMenuKeyShiftF10F5AndAltDigitsReachTheWindow) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  showTwoTunnels(w);
  int menus = 0;  // the window thread's only
  w.call([&](nativeDesktop&, controlSurface&) {
    w.hooks().chooseFromMenu = [&](HMENU) {
      ++menus;
      return 0;
    };
  });
  auto menusShown = [&] {
    int n = 0;
    w.call([&](nativeDesktop&, controlSurface&) { n = menus; });
    return n;
  };
  HWND list = w.control(id::kList);
  w.call([&](nativeDesktop&, controlSurface&) {
    ::SetActiveWindow(w.window());
    ::SetFocus(list);
  });
  ::PostMessageW(list, WM_KEYDOWN, VK_APPS, 0);
  ::PostMessageW(list, WM_KEYUP, VK_APPS, 0);
  handlePosted(w);
  EXPECT_EQ(menusShown(), 1) << "the menu key opens the tunnel menu once";

  BYTE keys[256] = {};
  w.call([&](nativeDesktop&, controlSurface&) {
    ::GetKeyboardState(keys);
    BYTE shifted[256];
    std::copy(std::begin(keys), std::end(keys), std::begin(shifted));
    shifted[VK_SHIFT] = 0x80;
    ::SetKeyboardState(shifted);
  });
  ::PostMessageW(list, WM_SYSKEYDOWN, VK_F10, 0);
  ::PostMessageW(list, WM_SYSKEYUP, VK_F10, 0);
  handlePosted(w);
  EXPECT_EQ(menusShown(), 2) << "Shift+F10 opens it too";
  // F10 alone stays the system's (it opens the window menu's keyboard mode): not sent here.
  w.call([&](nativeDesktop&, controlSurface&) { ::SetKeyboardState(keys); });
  w.call([&](nativeDesktop&, controlSurface&) { w.hooks().chooseFromMenu = nullptr; });

  ::PostMessageW(list, WM_SYSKEYDOWN, '2', 1 << 29);
  handlePosted(w);
  EXPECT_EQ(currentPage(w), "create") << "Alt+2 opens \"02   Tạo tunnel\"";
  ::PostMessageW(w.control(id::kName), WM_SYSKEYDOWN, '1', 1 << 29);
  handlePosted(w);
  EXPECT_EQ(currentPage(w), "workspace") << "Alt+1 opens \"01   Tunnel của bạn\"";

  // F5: a refresh, whose reply (no gateway behind this window) replaces the status text.
  w.call([](nativeDesktop& d, controlSurface&) { d.setStatus("trước F5"); });
  ::PostMessageW(list, WM_KEYDOWN, VK_F5, 0);
  handlePosted(w);
  EXPECT_TRUE(eventually([&] { return windowText(w.control(id::kStatus)) != "trước F5"; }, 10s))
      << "F5 refreshed nothing";
  w.waitIdle();

  EXPECT_EQ(w.close(), "");
}

// --- High contrast
// --------------------------------------------------------------------------------

// The palette's colours that no system colour shares: while high contrast is on, not one pixel of
// the window's texts may have them.
std::vector<std::uint32_t> paletteOnlyColours() {
  const std::uint32_t palette[] = {
      palette::kPageBackground, palette::kWhite,       palette::kDarkPanel,
      palette::kPanelLine,      palette::kMint,        palette::kMintText,
      palette::kSoftTextOnDark, palette::kInk,         palette::kMuted,
      palette::kBorder,         palette::kAccent,      palette::kAccentTint,
      palette::kBadgeTint,      palette::kLogPanel,    palette::kLogText,
      palette::kPositiveTint,   palette::kPositive,    palette::kNeutralTint,
      palette::kDangerTint,     palette::kDangerText,  palette::kAlertOnDark,
      palette::kDisabledOnDark, palette::kDisabledGrey};
  std::vector<std::uint32_t> out;
  for (std::uint32_t c : palette) {
    bool system = false;
    for (int index : {COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT,
                      COLOR_BTNFACE, COLOR_BTNTEXT, COLOR_GRAYTEXT}) {
      system = system || colorRef(::GetSysColor(index) & 0xFFFFFF) == c;
    }
    if (!system) out.push_back(c);
  }
  return out;
}

// Pixels inside the scene's text rectangles and the controls' rectangles that have a colour of
// `forbidden`.
long palettePixels(const image& view, const drawList& scene, openWindow& w,
                   const std::vector<std::uint32_t>& forbidden) {
  std::vector<nativeRect> areas;
  for (const drawOp& op : scene.ops()) {
    if (const auto* t = std::get_if<textOp>(&op)) areas.push_back(t->rect);
  }
  for (const controlSpec& c : controlTable()) {
    HWND h = w.control(c.id);
    if (h == nullptr || !::IsWindowVisible(h)) continue;
    RECT r = w.controlRect(c.id);
    areas.push_back(nativeRect{r.left, r.top, r.right, r.bottom});
  }
  long found = 0;
  for (const nativeRect& r : areas) {
    for (int y = std::max(0, r.Top); y < std::min(view.height, r.Bottom); ++y) {
      for (int x = std::max(0, r.Left); x < std::min(view.width, r.Right); ++x) {
        const std::uint32_t p = view.at(x, y);
        if (std::find(forbidden.begin(), forbidden.end(), p) != forbidden.end()) ++found;
      }
    }
  }
  return found;
}

TEST_F(Window, InHighContrastNoTextIsDrawnInThePalettesColours) {
  // The system's own switch where the system takes it; Wine 8 keeps no such mode, and then the
  // test seam answers SPI_GETHIGHCONTRAST in its place.
  HIGHCONTRASTW on{};
  on.cbSize = sizeof on;
  on.dwFlags = HCF_HIGHCONTRASTON;
  const bool systemSet = ::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof on, &on, 0) != FALSE;
  HIGHCONTRASTW now{};
  now.cbSize = sizeof now;
  const bool systemOn = systemSet &&
                        ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof now, &now, 0) &&
                        (now.dwFlags & HCF_HIGHCONTRASTON) != 0;
  std::printf("[note] SPI_SETHIGHCONTRAST %s\n",
              systemOn ? "works: the system's mode is used" : "does not hold: the seam is used");
  std::atomic<bool> mode{false};
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  if (!systemOn) w.hooks().highContrast = [&mode] { return mode.load(); };
  const std::vector<std::uint32_t> forbidden = paletteOnlyColours();
  ASSERT_FALSE(forbidden.empty());

  // Off: the palette, as ever.
  image before = w.captureView();
  EXPECT_GT(palettePixels(before, currentScene(w), w, forbidden), 0);

  mode = true;
  ::SendMessageW(w.window(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
  bool taken = false;
  w.call([&](nativeDesktop& d, controlSurface&) { taken = d.model().highContrast.has_value(); });
  ASSERT_TRUE(taken) << "the window did not take the mode";
  for (windowPage page : {windowPage::login, windowPage::workspace, windowPage::create}) {
    SCOPED_TRACE(pageName(page));
    if (page == windowPage::workspace) {
      showTwoTunnels(w);
    } else if (page == windowPage::create) {
      w.call([](nativeDesktop& d, controlSurface&) { d.showPage(windowPage::create); });
    }
    image view = w.captureView();
    EXPECT_EQ(palettePixels(view, currentScene(w), w, forbidden), 0);
    EXPECT_EQ(view.at(5, 5), colorRef(::GetSysColor(COLOR_WINDOW) & 0xFFFFFF))
        << "the window's ground is the system's";
    saveBMP(view, std::string("high-contrast-") + std::string(pageName(page)));
  }

  mode = false;
  if (systemOn) {
    HIGHCONTRASTW off{};
    off.cbSize = sizeof off;
    ::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof off, &off, 0);
  }
  ::SendMessageW(w.window(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
  image after = w.captureScene();
  EXPECT_EQ(after.at(scaled(100, currentScale()), scaled(400, currentScale())), palette::kDarkPanel)
      << "off again: the palette";
  w.hooks().highContrast = nullptr;
  EXPECT_EQ(w.close(), "");
}

// The account's tunnels as the gateway holds them, by name.
nlohmann::json gatewayTunnel(test_support::devGateway& gw, const std::string& name) {
  nlohmann::json all = gw.control("GET", "/_dev/tunnels");
  if (all.is_array()) {
    for (const nlohmann::json& t : all) {
      if (t.value("name", "") == name) return t;
    }
  }
  return nullptr;
}

// The application as start-up leaves it for the window: data folders made and the development
// engine downloaded from the gateway, checked and installed. Engines record their pids in a file,
// and every run is stopped when the test ends, whichever way it ends.
class WholeFlow : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(gw.url().empty()) << gw.error();
    ASSERT_TRUE(platform::createDirectories(dir.at("engine")).ok());
    ASSERT_TRUE(platform::createDirectories(dir.at("logs")).ok());
    test_support::serveDevEngine(gw);
    {
      MutexLock lock(a->mu);
      a->cfg.WebBase = gw.url();
      ASSERT_TRUE(a->saveLocked().ok());
    }
    (void)prepareEngine(*a);
    MutexLock lock(a->mu);
    ASSERT_TRUE(a->engineReady) << a->engineError;
    ::SetEnvironmentVariableW(L"ORVANE_DEV_ENGINE_PIDS", platform::toWide(pidsFile).c_str());
  }
  void TearDown() override {
    if (a != nullptr) stopAll(*a);
    for (int64_t pid : test_support::devEnginePids(pidsFile)) {
      EXPECT_TRUE(processEnded(pid, 5000)) << "engine pid " << pid << " outlived the test";
    }
    ::SetEnvironmentVariableW(L"ORVANE_DEV_ENGINE_PIDS", nullptr);
    Window::TearDown();
  }

  test_support::devGateway& gw = test_support::devGateway::fresh();
  std::string pidsFile = dir.at("engine-pids.txt");
};

TEST_F(WholeFlow, SignInCreateRunLogsStopCopyDeleteSignOutAndCloseWhileBusy) {
  std::string session = gw.login("demo", "demo-password");
  ASSERT_FALSE(gw.createTunnel(session, "minecraft").first.empty())
      << "a tunnel the account already has";
  const std::string name = "e2e-survival";

  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();

  // 1. Sign in.
  type(w, id::kUsername, "demo");
  type(w, id::kPassword, "demo-password");
  press(w, id::kSignIn);
  w.waitIdle();
  ASSERT_EQ(currentPage(w), "workspace") << windowText(w.control(id::kStatus));
  EXPECT_EQ(windowText(w.control(id::kIdentity)), "@demo");
  EXPECT_EQ(::SendMessageW(w.control(id::kList), LB_GETCOUNT, 0, 0), 1);

  // 2. Create a TCP tunnel: the workspace comes back with the new tunnel selected.
  press(w, id::kNavCreate);
  ASSERT_EQ(currentPage(w), "create");
  EXPECT_TRUE(::IsWindowVisible(w.control(id::kPort)));
  EXPECT_EQ(windowText(w.control(id::kProtocol)), "TCP");
  type(w, id::kName, "  " + name + "  ");
  type(w, id::kPort, "25570");
  press(w, id::kCreateAndSync);
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kCreated);
  ASSERT_EQ(currentPage(w), "workspace");
  ASSERT_EQ(::SendMessageW(w.control(id::kList), LB_GETCOUNT, 0, 0), 2);
  nlohmann::json created = gatewayTunnel(gw, name);
  ASSERT_TRUE(created.is_object()) << "the gateway holds the new tunnel";
  const std::string host = created["public_host"].get<std::string>();
  const std::string token = created["auth_token"].get<std::string>();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(w.selectedItem().rfind(name + " | TCP | " + host + " | 127.0.0.1:25570 | ", 0), 0u)
      << w.selectedItem();

  // 3. Run it: the development engine starts and the list shows the run.
  auto clicked = std::chrono::steady_clock::now();
  press(w, id::kStart);
  bool running = eventually(
      [&] { return w.selectedItem().find(" / local: running") != std::string::npos; }, 20s);
  auto seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(running) << w.selectedItem() << " / " << windowText(w.control(id::kStatus));
  std::printf("[measure] click on \"Chạy\" to the list showing the run: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(seen - clicked).count()));
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kStarted);
  EXPECT_EQ(w.selectedItem().rfind(name + " | ", 0), 0u) << "the selection stays on the tunnel";
  ASSERT_TRUE(eventually([&] { return !test_support::devEnginePids(pidsFile).empty(); }))
      << "the engine recorded its pid";
  const int64_t enginePid = test_support::devEnginePids(pidsFile).front();
  EXPECT_FALSE(processEnded(enginePid, 0)) << "the engine runs";

  // 4. Its log: the engine's lines in the log box, CR LF separated, the token masked.
  press(w, id::kViewLog);
  EXPECT_EQ(currentPage(w), "logs");
  w.waitIdle();
  std::string logText;
  bool engineLines = eventually([&] {
    logText = windowText(w.control(id::kLogs));
    if (logText.find("serving tcp 127.0.0.1:25570 for " + name) != std::string::npos &&
        logText.find("connecting to") != std::string::npos) {
      return true;
    }
    press(w, id::kRefreshLog);  // the engine may not have written yet
    w.waitIdle();
    return false;
  });
  EXPECT_TRUE(engineLines) << logText;
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kLogsSaved);
  EXPECT_NE(logText.find("[supervisor] started pid="), std::string::npos) << logText;
  EXPECT_NE(logText.find("\r\n"), std::string::npos);
  int bareLineFeeds = 0;
  for (std::size_t at = logText.find('\n'); at != std::string::npos;
       at = logText.find('\n', at + 1)) {
    if (at == 0 || logText[at - 1] != '\r') ++bareLineFeeds;
  }
  EXPECT_EQ(bareLineFeeds, 0) << "every line ends with CR LF";
  EXPECT_NE(logText.back(), '\n') << "no line break after the last line";
  EXPECT_EQ(logText.find(token), std::string::npos) << "the tunnel token never shows";

  // 5. Back to the workspace and stop: the engine ends.
  press(w, id::kNavTunnels);
  EXPECT_EQ(currentPage(w), "workspace");
  press(w, id::kStop);
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kStopped);
  EXPECT_EQ(w.selectedItem().find(" / local: "), std::string::npos) << w.selectedItem();
  EXPECT_TRUE(processEnded(enginePid, 10000)) << "the stop ended the engine";

  // 6. Copy the public endpoint and read the clipboard back.
  ASSERT_EQ(w.selectedItem().rfind(name + " | ", 0), 0u);
  press(w, id::kCopyEndpoint);
  EXPECT_EQ(windowText(w.control(id::kStatus)), std::string(window_text::kCopiedPrefix) + host);
  EXPECT_EQ(clipboardText(), host);

  // 7. Delete it, answering the question with Yes.
  std::thread deleter([&] { press(w, id::kDelete); });  // returns when the question is answered
  HWND box = nullptr;
  eventually(
      [&] {
        return (box = dialogOfThread(::GetWindowThreadProcessId(w.window(), nullptr))) != nullptr;
      },
      10s);
  if (box == nullptr) {
    ADD_FAILURE() << "no question asked";
  } else {
    wchar_t caption[64] = {};
    ::GetWindowTextW(box, caption, 64);
    EXPECT_EQ(platform::toUtf8(caption), window_text::kConfirm);
    EXPECT_EQ(windowText(::GetDlgItem(box, 0xFFFF)), "Xóa tunnel " + name + "?");
    HWND yes = ::GetDlgItem(box, IDYES);
    EXPECT_NE(yes, nullptr);
    EXPECT_NE(::GetDlgItem(box, IDNO), nullptr);
    // The default button carries BS_DEFPUSHBUTTON (Wine's message box answers no DM_GETDEFID).
    auto isDefault = [](HWND b) {
      return (::GetWindowLongW(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    };
    EXPECT_TRUE(isDefault(::GetDlgItem(box, IDNO)))
        << "Enter alone answers No to a question that deletes";
    EXPECT_FALSE(isDefault(yes));
    ::SendMessageW(yes, BM_CLICK, 0, 0);
  }
  deleter.join();
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kDeleted);
  EXPECT_EQ(::SendMessageW(w.control(id::kList), LB_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(w.listItem(0).rfind("minecraft | ", 0), 0u) << w.listItem(0);
  EXPECT_TRUE(gatewayTunnel(gw, name).is_null()) << "gone from the account";

  // 8. Sign out: the login page, nobody signed in, the log box empty.
  press(w, id::kSignOut);
  w.waitIdle();
  EXPECT_EQ(currentPage(w), "login");
  EXPECT_TRUE(::IsWindowVisible(w.control(id::kUsername)));
  EXPECT_FALSE(::IsWindowVisible(w.control(id::kList)));
  EXPECT_EQ(windowText(w.control(id::kIdentity)), window_text::kNotSignedIn);
  EXPECT_EQ(windowText(w.control(id::kLogs)), "");
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kSignedOut);

  // 9. Closing is refused while a (slowed) sign-in runs, and works once it is done.
  gw.addFault({{"path", "/api/v1/auth/login"}, {"delay_ms", 2500}, {"times", 1}});
  type(w, id::kPassword, "demo-password");
  press(w, id::kSignIn);
  ASSERT_TRUE(w.busy()) << "the sign-in is in flight";
  ::SendMessageW(w.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(w.window())) << "closing is refused while busy";
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kWaitBeforeClosing);
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kSignInDone);
  HWND window = w.window();
  EXPECT_EQ(w.close(), "");
  EXPECT_FALSE(::IsWindow(window)) << "closed once the request finished";
}

// --- The tray icon, start hidden, the start entry, failure notices ---

// Whether the shell holds the window's icon: changing an icon that is not there fails.
bool trayHolds(HWND window) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window;
  d.uID = 1;
  return ::Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

// A popup menu's items: the text, " [x]" when checked, " (gray)" when grayed; "-" for a separator.
std::vector<std::string> menuItems(HMENU menu) {
  std::vector<std::string> out;
  for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
    UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      out.push_back("-");
      continue;
    }
    wchar_t text[256] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    out.push_back(platform::toUtf8(text) + ((state & MF_CHECKED) ? " [x]" : "") +
                  ((state & MF_GRAYED) ? " (gray)" : ""));
  }
  return out;
}

// The visible popup menu window, or null.
HWND openPopupMenu() {
  for (HWND h = ::FindWindowExW(nullptr, nullptr, L"#32768", nullptr); h != nullptr;
       h = ::FindWindowExW(nullptr, h, L"#32768", nullptr)) {
    if (::IsWindowVisible(h)) return h;
  }
  return nullptr;
}

// What `reg query` prints for the start entry, and whether it found it.
std::pair<bool, std::string> regQueryStartEntry() {
  FILE* p = ::_wpopen(
      L"reg query \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\" /v PortwarrenOrvane "
      L"2>&1",
      L"r");
  if (p == nullptr) return {false, "reg did not start"};
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  int status = ::_pclose(p);
  return {status == 0, out};
}

std::string thisExecutable() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return platform::toUtf8(path);
}

TEST_F(Window, TheTrayIconIsAddedWhileTheWindowRunsAndRemovedAtExit) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  EXPECT_TRUE(eventually([&] { return trayHolds(w.window()); }, 30s))
      << "added after the first frame";
  // After the shell restarted, the icon comes back.
  UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w.window();
  d.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_FALSE(trayHolds(w.window()));
  ::SendMessageW(w.window(), taskbarCreated, 0, 0);
  EXPECT_TRUE(trayHolds(w.window())) << "added again on TaskbarCreated";
  HWND window = w.window();
  EXPECT_EQ(w.close(), "");
  EXPECT_FALSE(trayHolds(window));
}

// The keys of the pages, as the system delivers them to the focused control: Enter in the create
// form creates the tunnel and leaves the form empty, Esc goes back to the list, Delete in the list
// asks the delete question (answered No here: nothing is deleted).
TEST_F(WholeFlow, EnterCreatesEscGoesBackDeleteAsksAndTheFormIsEmptyAfterACreate) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  type(w, id::kUsername, "demo");
  type(w, id::kPassword, "demo-password");
  press(w, id::kSignIn);
  w.waitIdle();
  ASSERT_EQ(currentPage(w), "workspace") << windowText(w.control(id::kStatus));
  // A key to the control that has the focus, once the window is idle.
  const auto key = [&](int control, WPARAM vk) {
    HWND c = w.control(control);
    HWND focused = nullptr;
    w.call([&](nativeDesktop&, controlSurface&) {
      ::SetActiveWindow(w.window());
      ::SetFocus(c);
      focused = ::GetFocus();
    });
    EXPECT_EQ(focused, c) << "control " << control << " did not take the focus";
    ::PostMessageW(c, WM_KEYDOWN, vk, 0);
    // The key was handled once it no longer waits in the window thread's queue: a call on that
    // thread alone proves nothing, since a sent message is taken before the posted ones.
    EXPECT_TRUE(eventually([&] {
      bool waiting = true;
      w.call([&](nativeDesktop&, controlSurface&) {
        MSG m;
        waiting = ::PeekMessageW(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE) != FALSE;
      });
      return !waiting;
    })) << "the key stayed in the queue";
  };

  press(w, id::kNavCreate);
  ASSERT_EQ(currentPage(w), "create");
  type(w, id::kName, "máy chủ minecraft của tùng");
  type(w, id::kPort, "25571");
  key(id::kPort, VK_RETURN);
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kCreated);
  ASSERT_EQ(currentPage(w), "workspace");
  ASSERT_TRUE(gatewayTunnel(gw, "máy chủ minecraft của tùng").is_object());
  EXPECT_EQ(windowText(w.control(id::kName)), "") << "the form is empty for the next tunnel";
  EXPECT_EQ(windowText(w.control(id::kProtocol)), "TCP");
  EXPECT_EQ(windowText(w.control(id::kPort)), window_text::kDefaultPort);

  press(w, id::kNavCreate);
  ASSERT_EQ(currentPage(w), "create");
  EXPECT_EQ(windowText(w.control(id::kStatus)), "") << "the workspace's text stays behind";
  key(id::kName, VK_ESCAPE);
  EXPECT_EQ(currentPage(w), "workspace");

  std::thread deleter([&] { key(id::kList, VK_DELETE); });
  HWND box = nullptr;
  eventually(
      [&] {
        return (box = dialogOfThread(::GetWindowThreadProcessId(w.window(), nullptr))) != nullptr;
      },
      10s);
  if (box == nullptr) {
    ADD_FAILURE() << "Delete in the list asked nothing";
  } else {
    EXPECT_EQ(windowText(::GetDlgItem(box, 0xFFFF)), "Xóa tunnel máy chủ minecraft của tùng?");
    ::SendMessageW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  }
  deleter.join();
  w.waitIdle();
  EXPECT_TRUE(gatewayTunnel(gw, "máy chủ minecraft của tùng").is_object()) << "answered No";
  EXPECT_EQ(w.close(), "");
}

// The notices but those of the tunnel's local service, which nothing serves in these tests: a
// run that is up long enough (a slow machine) gets one of its own.
std::vector<failureNotice> withoutLocalServiceNotices(const std::vector<failureNotice>& notices) {
  std::vector<failureNotice> others;
  for (const failureNotice& n : notices) {
    if (!n.title.ends_with(window_text::kLocalDownTitleSuffix)) others.push_back(n);
  }
  return others;
}

// A signed-in window with one tunnel of the account, restored from a remembered session.
class TrayFlow : public WholeFlow {
 protected:
  void SetUp() override {
    WholeFlow::SetUp();
    if (HasFatalFailure()) return;
    std::string session = gw.login("demo", "demo-password");
    tunnelID = gw.createTunnel(session, "minecraft").first;
    ASSERT_FALSE(tunnelID.empty());
    // The engines connect to the gateway's tunnel server, which then sees the tunnel "active".
    const nlohmann::json relay = gw.control("GET", "/_dev/server");
    ASSERT_TRUE(relay.is_object()) << "the development gateway has no tunnel server";
    MutexLock lock(a->mu);
    a->cfg.Server = relay.value("server", "");
    a->cfg.RememberToken = protectSecret(session).value();
    ASSERT_TRUE(a->saveLocked().ok());
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"ORVANE_DEV_ENGINE", nullptr);
    WholeFlow::TearDown();
  }

  // Opens the tray menu as a right click on the icon does, hands it to `choose` and waits until
  // the window took the choice.
  std::vector<std::string> chooseFromTray(openWindow& w, int id) {
    struct seen {
      std::vector<std::string> items;
      std::atomic<int> menus{0};
    };
    auto s = std::make_shared<seen>();
    w.hooks().chooseFromMenu = [s, id](HMENU m) {
      if (s->menus++ == 0) s->items = menuItems(m);
      return id;
    };
    // The same click as the shell reports it: both events queued before either is handled.
    HWND window = w.window();
    w.call([window](nativeDesktop&, controlSurface&) {
      ::PostMessageW(window, kTrayMessage, 1, WM_RBUTTONUP);
      ::PostMessageW(window, kTrayMessage, 1, WM_CONTEXTMENU);  // one menu for both
    });
    EXPECT_TRUE(eventually([&] { return s->menus.load() > 0; }, 10s)) << "no tray menu";
    // The choice is applied (unless it closed the window).
    if (::IsWindow(w.window()))
      (void)callOnWindowThread(w.window(), [](nativeDesktop&, controlSurface&) {});
    EXPECT_EQ(s->menus.load(), 1) << "one click, one menu";
    return s->items;
  }

  std::string tunnelID;
};

// Started hidden (-tray) with a remembered sign-in and a marked tunnel: the restore's auto-start
// runs it, and the tooltip and the tray menu count it within seconds, without waiting for the
// hidden window's refresh of the gateway's list (once in five minutes).
TEST_F(TrayFlow, AfterATrayStartTheTooltipCountsTheMarkedTunnelAtOnce) {
  {
    MutexLock lock(a->mu);
    a->cfg.AutoStart = {tunnelID};
    ASSERT_TRUE(a->saveLocked().ok());
  }
  openWindow w(*a, true);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  EXPECT_FALSE(::IsWindowVisible(w.window()));
  std::shared_ptr<run> r;
  ASSERT_TRUE(eventually([&] { return (r = findRun(*a, tunnelID)) && r->isActive(); }, 30s))
      << "the marked tunnel did not start";
  ASSERT_TRUE(eventually([&] { return r->snapshot().Status == runState::running; }, 30s));
  std::string tooltip;
  std::vector<menuItem> menu;
  EXPECT_TRUE(eventually(
      [&] {
        w.call([&](nativeDesktop& d, controlSurface&) {
          tooltip = trayTooltip(d.model());
          menu = trayMenu(d.model(), false);
        });
        // A line more may say that the tunnel's local service (none here) is not running.
        return tooltip.starts_with("Portwarren Orvane\n1 tunnel đang chạy");
      },
      5s))
      << tooltip;
  const auto item = std::find_if(menu.begin(), menu.end(),
                                 [](const menuItem& i) { return i.text == "minecraft"; });
  ASSERT_NE(item, menu.end());
  EXPECT_TRUE(item->checked) << "the running tunnel's tray item is checked";
}

// The close button with a tunnel running asks first: cancel leaves everything as it was, "Chạy
// trong khay" hides the window with the engine still running and says so once in a notice.
TEST_F(TrayFlow, ClosingWithATunnelRunningAsksAndCanKeepRunningInTheTray) {
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  ASSERT_EQ(currentPage(w), "workspace") << windowText(w.control(id::kStatus));
  press(w, id::kStart);
  w.waitIdle();
  std::shared_ptr<run> r = findRun(*a, tunnelID);
  ASSERT_TRUE(r && r->isActive()) << windowText(w.control(id::kStatus));
  std::mutex mu;
  std::vector<failureNotice> notices;
  w.hooks().noticeShown = [&](const failureNotice& n) {
    std::lock_guard<std::mutex> lock(mu);
    notices.push_back(n);
  };
  const DWORD thread = ::GetWindowThreadProcessId(w.window(), nullptr);
  // The close button's message, and the question it brings.
  const auto closeAndAsk = [&] {
    ::PostMessageW(w.window(), WM_CLOSE, 0, 0);
    HWND box = nullptr;
    eventually([&] { return (box = dialogOfThread(thread)) != nullptr; }, 10s);
    return box;
  };
  // The refresh looks at the tunnel's local service, which nothing serves: the row says so.
  ASSERT_TRUE(eventually(
      [&] {
        press(w, id::kSync);
        w.waitIdle();
        bool down = false;
        w.call([&](nativeDesktop& d, controlSurface&) {
          const nativeTunnel* t = d.selected();
          down = t != nullptr && localServiceDown(*t);
        });
        return down;
      },
      20s))
      << "the local service's refusal never showed";
  saveBMP(w.captureView(), "local-service-off");
  for (int answer : {IDCANCEL, IDYES}) {
    HWND box = closeAndAsk();
    ASSERT_NE(box, nullptr) << "closing with a tunnel running asked nothing";
    if (answer == IDCANCEL) saveBMP(captureWindow(box), "close-question");
    EXPECT_EQ(windowText(::GetDlgItem(box, 0xFFFF)), "1 tunnel đang chạy sẽ bị dừng.");
    EXPECT_EQ(windowText(::GetDlgItem(box, IDYES)), "Chạy nền");
    EXPECT_EQ(windowText(::GetDlgItem(box, IDNO)), "Thoát");
    EXPECT_EQ(windowText(::GetDlgItem(box, IDCANCEL)), "Hủy");
    ::SendMessageW(::GetDlgItem(box, answer), BM_CLICK, 0, 0);
    // The answer was taken once the question is gone: a call on the window's thread alone may run
    // in the question's own loop before that loop ends.
    EXPECT_TRUE(eventually([&] { return dialogOfThread(thread) == nullptr; }, 30s))
        << "the question stayed after answer " << answer;
    w.call([](nativeDesktop&, controlSurface&) {});
    EXPECT_TRUE(r->isActive()) << "the engine runs on after answer " << answer;
    // Kept running in the tray, the window hides after the question's loop has ended.
    EXPECT_TRUE(eventually([&] {
      return (::IsWindowVisible(w.window()) != FALSE) == (answer == IDCANCEL);
    })) << "visible after answer "
        << answer;
  }
  ASSERT_TRUE(::IsWindow(w.window()));
  EXPECT_TRUE(trayHolds(w.window())) << "the icon stays";
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !withoutLocalServiceNotices(notices).empty();
  }));
  {
    std::lock_guard<std::mutex> lock(mu);
    const std::vector<failureNotice> kept = withoutLocalServiceNotices(notices);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].title, window_text::kKeptInTrayTitle);
  }
  w.hooks().noticeShown = nullptr;
}

TEST_F(TrayFlow, TheMenuListsTheTunnelsTogglesARunAndTheStartEntry) {
  ASSERT_TRUE(platform::setStartEntry(false, thisExecutable()).ok());
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.waitIdle();
  ASSERT_EQ(currentPage(w), "workspace") << windowText(w.control(id::kStatus));

  // The real menu, opened at the pointer beside the icon, as the user sees it.
  ::SetCursorPos(150, 40);
  ::PostMessageW(w.window(), kTrayMessage, 1, WM_RBUTTONUP);
  HWND popup = nullptr;
  ASSERT_TRUE(eventually([&] { return (popup = openPopupMenu()) != nullptr; }, 10s))
      << "no popup menu";
  HMENU shown = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
  EXPECT_EQ(menuItems(shown),
            (std::vector<std::string>{"Mở Portwarren Orvane", "-", "minecraft", "Kiểm tra kết nối",
                                      "-", "Khởi động cùng Windows", "Thoát"}));
  std::this_thread::sleep_for(300ms);  // painted
  // The menu's own pixels: each top-level window is a display window of its own under Wine, so
  // they are read from the popup's window DC.
  RECT m{};
  ::GetWindowRect(popup, &m);
  const int width = m.right - m.left, height = m.bottom - m.top;
  saveBMP(renderInto(width, height,
                     [&](HDC dc) {
                       HDC menuDC = ::GetWindowDC(popup);
                       ::BitBlt(dc, 0, 0, width, height, menuDC, 0, 0, SRCCOPY);
                       ::ReleaseDC(popup, menuDC);
                     }),
          "tray-menu");
  w.call([](nativeDesktop&, controlSurface&) { ::EndMenu(); });
  ASSERT_TRUE(eventually([] { return openPopupMenu() == nullptr; }, 30s)) << "the menu stayed open";

  // The tunnel's item starts its run and, checked, stops it.
  w.waitIdle();
  chooseFromTray(w, kTrayTunnelFirst);
  ASSERT_TRUE(eventually(
      [&] { return w.selectedItem().find(" / local: running") != std::string::npos; }, 20s))
      << w.selectedItem() << " / " << windowText(w.control(id::kStatus));
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kStarted);

  // "Kiểm tra kết nối" of the tunnel's submenu runs the check and shows its steps in a box, once
  // the gateway has admitted the engine.
  EXPECT_TRUE(eventually(
      [&] { return gatewayTunnel(gw, "minecraft").value("status", "") == "active"; }, 20s));
  chooseFromTray(w, kTrayCheckFirst);
  const DWORD windowThread = ::GetWindowThreadProcessId(w.window(), nullptr);
  // OK closes the box; it is gone only once its own loop has ended, which a call on the window's
  // thread may run inside: the next box looked for would be this one.
  const auto closeCheckBox = [&](HWND shown) {
    ::SendMessageW(::GetDlgItem(shown, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(eventually([&] { return checkBoxOfThread(windowThread) == nullptr; }, 20s))
        << "the check's box stayed after OK";
  };
  HWND box = nullptr;
  eventually([&] { return (box = checkBoxOfThread(windowThread)) != nullptr; }, 20s);
  if (box == nullptr) {
    ADD_FAILURE() << "no check result shown; status: " << windowText(w.control(id::kStatus));
  } else {
    wchar_t caption[64] = {};
    ::GetWindowTextW(box, caption, 64);
    EXPECT_EQ(platform::toUtf8(caption), "Kiểm tra kết nối: minecraft");
    EXPECT_FALSE(::IsWindowEnabled(w.window())) << "modal over the window";
    // The three marks, in their tints: the local service is off (✗), the engine is connected
    // (✓), the public side then fails (✗). Sampled inside each disc, above its strokes.
    const image shot = captureWindow(box);
    saveBMP(shot, "check-box");
    const double scale = currentScale();
    const std::uint32_t want[] = {0xFAECE9, 0xD4EEDB, 0xFAECE9};
    for (int i = 0; i < 3; ++i) {
      const int x = scaled(24 + 14, scale), y = scaled(76 + 82 * i + 14 + 5, scale);
      EXPECT_EQ(shot.at(x, y), want[i]) << "the mark of step " << i << " at " << x << "," << y;
    }
    closeCheckBox(box);
  }
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)).rfind("Không kết nối được dịch vụ local ", 0), 0u)
      << "the first failed step";

  // The tunnel list's menu from the keyboard (Shift+F10) holds the same check.
  std::vector<std::string> tunnelItems;
  w.hooks().chooseFromMenu = [&tunnelItems](HMENU m) {
    tunnelItems = menuItems(m);
    return kTunnelMenuCheck;
  };
  ::PostMessageW(w.window(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w.control(id::kList)),
                 MAKELPARAM(-1, -1));
  box = nullptr;
  eventually([&] { return (box = checkBoxOfThread(windowThread)) != nullptr; }, 20s);
  w.hooks().chooseFromMenu = nullptr;
  EXPECT_EQ(tunnelItems,
            (std::vector<std::string>{"Tự chạy khi mở ứng dụng", "Dừng", "Kiểm tra kết nối"}));
  if (box == nullptr) {
    ADD_FAILURE() << "no check result shown from the tunnel menu";
  } else {
    wchar_t caption[64] = {};
    ::GetWindowTextW(box, caption, 64);
    EXPECT_EQ(platform::toUtf8(caption), "Kiểm tra kết nối: minecraft");
    closeCheckBox(box);
  }
  w.waitIdle();

  EXPECT_EQ(chooseFromTray(w, kTrayTunnelFirst),
            (std::vector<std::string>{"Mở Portwarren Orvane", "-", "minecraft [x]",
                                      "Kiểm tra kết nối", "-", "Khởi động cùng Windows", "Thoát"}));
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kStopped);
  EXPECT_EQ(w.selectedItem().find(" / local: "), std::string::npos) << w.selectedItem();

  // "Khởi động cùng Windows" writes the Run value for this executable with -tray, and removes it.
  chooseFromTray(w, kTrayStartEntry);
  auto [found, text] = regQueryStartEntry();
  EXPECT_TRUE(found) << text;
  EXPECT_NE(text.find("\"" + thisExecutable() + "\" -tray"), std::string::npos) << text;
  EXPECT_EQ(chooseFromTray(w, kTrayStartEntry).at(5), "Khởi động cùng Windows [x]");
  std::tie(found, text) = regQueryStartEntry();
  EXPECT_FALSE(found) << text;

  // "Thoát" follows the close button's rule: refused while busy, then the window ends.
  gw.addFault({{"path", "/api/v1/tunnels"}, {"delay_ms", 2500}, {"times", 1}});
  press(w, id::kSync);
  ASSERT_TRUE(w.busy());
  chooseFromTray(w, kTrayQuit);
  EXPECT_TRUE(::IsWindow(w.window())) << "quitting is refused while busy";
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kWaitBeforeClosing);
  w.waitIdle();
  HWND window = w.window();
  chooseFromTray(w, kTrayQuit);
  EXPECT_EQ(w.waitClosed(), "");
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_FALSE(trayHolds(window));
}

TEST_F(TrayFlow, AnOfferedUpdateIsAnnouncedAndItsMenuItemAppliesIt) {
  std::mutex mu;
  std::vector<failureNotice> notices;
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.hooks().noticeShown = [&](const failureNotice& n) {
    std::lock_guard<std::mutex> lock(mu);
    notices.push_back(n);
  };
  w.waitIdle();
  auto noticeTitles = [&] {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> titles;
    for (const failureNotice& n : notices) titles.push_back(n.title);
    return titles;
  };
  {
    MutexLock lock(a->mu);
    a->update =
        releaseManifest{"99.0.0", "portwarren-orvane-desktop-99.0.0.exe", 1, std::string(64, '0')};
  }
  // The watch reads the offer within about a second, with no refresh: one notice for it.
  ASSERT_TRUE(eventually([&] { return !noticeTitles().empty(); }, 30s));
  EXPECT_EQ(noticeTitles(), std::vector<std::string>{"Có phiên bản mới 99.0.0"});
  // The item sits under "Mở Portwarren Orvane"; choosing it asks the "update" route, which this
  // test program (never handed an update host) refuses: the status line and a notice say so.
  std::vector<std::string> items = chooseFromTray(w, kTrayUpdate);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[1], "Cập nhật lên 99.0.0");
  w.waitIdle();
  EXPECT_EQ(windowText(w.control(id::kStatus)), api_text::kUpdateNotHere);
  EXPECT_TRUE(eventually([&] { return noticeTitles().size() == 2; }, 30s));
  EXPECT_EQ(noticeTitles().back(), "Cập nhật không thành công");
  w.hooks().noticeShown = nullptr;
}

TEST_F(TrayFlow, AnEngineThatExitsGivesOneBalloonAndItsClickShowsTheLog) {
  std::mutex mu;
  std::vector<failureNotice> notices;
  openWindow w(*a);
  ASSERT_NE(w.window(), nullptr);
  w.hooks().noticeShown = [&](const failureNotice& n) {
    std::lock_guard<std::mutex> lock(mu);
    notices.push_back(n);
  };
  w.waitIdle();
  ASSERT_EQ(currentPage(w), "workspace") << windowText(w.control(id::kStatus));
  // The engine exits with status 3 half a second after each launch; the run restarts it 4 s later.
  ::SetEnvironmentVariableW(L"ORVANE_DEV_ENGINE", L"exit-after=0.5:3");
  press(w, id::kStart);
  ASSERT_TRUE(eventually(
      [&] {
        std::shared_ptr<run> r = findRun(*a, tunnelID);
        return r && r->snapshot().Restarts >= 1 && r->snapshot().Status == runState::error;
      },
      20s))
      << "the engine did not exit twice";
  std::this_thread::sleep_for(1500ms);  // the watch looks once a second
  {
    std::lock_guard<std::mutex> lock(mu);
    const std::vector<failureNotice> failures = withoutLocalServiceNotices(notices);
    ASSERT_EQ(failures.size(), 1u) << "one notice per tunnel per minute";
    EXPECT_EQ(failures[0].tunnelID, tunnelID);
    EXPECT_EQ(failures[0].title, "Tunnel minecraft đã dừng");
    EXPECT_EQ(failures[0].text, "exit status 3\nĐang thử lại…");
  }
  // A click on the balloon while the run waits to restart (a stop would take the run and its
  // lines away) shows that tunnel's log.
  press(w, id::kNavSettings);
  ::PostMessageW(w.window(), kTrayMessage, 1, NIN_BALLOONUSERCLICK);
  EXPECT_TRUE(eventually([&] { return currentPage(w) == "logs"; }, 30s));
  w.waitIdle();
  EXPECT_NE(windowText(w.control(id::kLogs)).find("process exited unexpectedly"),
            std::string::npos);
  w.hooks().noticeShown = nullptr;
  press(w, id::kNavTunnels);
  w.waitIdle();
  press(w, id::kStop);
  w.waitIdle();
}

// Started hidden (-tray) while the gateway cannot be reached, with a remembered sign-in and a
// marked tunnel: the login page says it is trying again; once the gateway is back the tunnel
// runs by itself and the tooltip counts it. Then the session expires: one notice, however many
// refreshes the gateway refuses, and its click shows the login page.
TEST_F(TrayFlow, HiddenWithTheGatewayAwayTheMarkedTunnelComesUpByItself) {
  test_support::gatewayOutage outage(gw.port());
  {
    MutexLock lock(a->mu);
    a->cfg.WebBase = outage.url();
    a->cfg.AutoStart = {tunnelID};
    ASSERT_TRUE(a->saveLocked().ok());
  }
  std::mutex mu;
  std::vector<failureNotice> notices;
  openWindow w(*a, true);
  ASSERT_NE(w.window(), nullptr);
  w.hooks().noticeShown = [&](const failureNotice& n) {
    std::lock_guard<std::mutex> lock(mu);
    notices.push_back(n);
  };
  w.waitIdle();
  EXPECT_FALSE(::IsWindowVisible(w.window()));
  EXPECT_EQ(currentPage(w), "login");
  EXPECT_EQ(windowText(w.control(id::kStatus)), window_text::kRestoreRetrying);
  // The gateway comes back while the restore waits out its delay.
  EXPECT_TRUE(eventually([] { return reconnects().waiting() > 0; }, 30s));
  ASSERT_TRUE(outage.up());
  const auto back = std::chrono::steady_clock::now();
  std::string tooltip;
  ASSERT_TRUE(eventually(
      [&] {
        w.call([&](nativeDesktop& d, controlSurface&) { tooltip = trayTooltip(d.model()); });
        // A line more may say that the tunnel's local service (none here) is not running.
        return tooltip.starts_with("Portwarren Orvane\n1 tunnel đang chạy");
      },
      60s))
      << tooltip << " / " << windowText(w.control(id::kStatus));
  std::cout << "[ MEASURED ] gateway back to the tooltip counting the tunnel: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - back)
                   .count()
            << " ms\n";
  EXPECT_EQ(currentPage(w), "workspace");
  std::shared_ptr<run> r = findRun(*a, tunnelID);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isActive());

  gw.control("POST", "/_dev/sessions/revoke", nlohmann::json::object());
  // A hidden window refreshes once a minute: two refreshes refused, as a shown window's ticks
  // would make them, then the watch's second in which the notice is shown.
  for (int i = 0; i < 2; ++i) {
    w.waitIdle();
    w.call([](nativeDesktop& d, controlSurface&) { d.timerTick(true); });
  }
  w.waitIdle();
  // The session's notices (the tunnel's local service, which nothing serves here, has its own).
  const auto session = [&] {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<failureNotice> out;
    for (const failureNotice& n : notices) {
      if (n.signIn) out.push_back(n);
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return !session().empty(); }, 30s)) << "no notice of the refusal";
  std::this_thread::sleep_for(2s);  // the watch looks once a second: no second notice comes
  {
    const std::vector<failureNotice> refusals = session();
    ASSERT_EQ(refusals.size(), 1u) << "one notice per refusal";
    EXPECT_EQ(refusals[0].title, "Cần đăng nhập lại");
    EXPECT_EQ(refusals[0].text, window_text::kSessionRefusedText);
  }
  EXPECT_TRUE(r->isActive()) << "the running tunnel keeps running";
  ::PostMessageW(w.window(), kTrayMessage, 1, NIN_BALLOONUSERCLICK);
  EXPECT_TRUE(eventually([&] { return currentPage(w) == "login"; }, 30s));
  EXPECT_TRUE(::IsWindowVisible(w.window()));
  w.hooks().noticeShown = nullptr;
}

// The gateway's requests logged since `from` (an index into its log), as "METHOD path" lines.
std::vector<std::string> gatewayRequestsSince(test_support::devGateway& gw, size_t from) {
  std::vector<std::string> out;
  const nlohmann::json log = gw.requests();
  for (size_t i = from; i < log.size(); ++i)
    out.push_back(log[i].value("method", "") + " " + log[i].value("path", ""));
  return out;
}

// Started hidden (-tray) and signed in by the remembered session: the five-second timer asks the
// gateway nothing while no one looks (a hidden window refreshes once in five minutes, and the
// restore has just loaded the list). A click on the icon shows the window and refreshes at once, as
// does a restore from minimised; while minimised it asks nothing either.
TEST_F(TrayFlow, AHiddenWindowLeavesTheGatewayAloneUntilItIsShown) {
  gw.control("DELETE", "/_dev/requests");
  openWindow w(*a, true);
  ASSERT_NE(w.window(), nullptr);
  ASSERT_TRUE(eventually([&] { return currentPage(w) == "workspace"; }, 20s))
      << windowText(w.control(id::kStatus));
  w.waitIdle();
  const size_t restored = gw.requests().size();
  EXPECT_GE(restored, 1u) << "the restore asked the gateway";
  std::this_thread::sleep_for(20s);  // four ticks of the timer
  EXPECT_FALSE(::IsWindowVisible(w.window()));
  EXPECT_EQ(gatewayRequestsSince(gw, restored), std::vector<std::string>{})
      << "hidden, nothing is asked within five minutes of the last refresh";

  // The click and the look at the window in one call on its thread: no tick comes between them,
  // and the refresh's reply can arrive only after it.
  HWND window = w.window();
  bool busy = false;
  w.call([&](nativeDesktop& d, controlSurface&) {
    ::SendMessageW(window, kTrayMessage, 1, WM_LBUTTONUP);
    busy = d.model().busy;
  });
  EXPECT_TRUE(busy) << "showing the window began a refresh";
  EXPECT_TRUE(::IsWindowVisible(w.window()));
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<std::string> asked = gatewayRequestsSince(gw, restored);
        return std::find(asked.begin(), asked.end(), "GET /api/v1/tunnels") != asked.end();
      },
      30s))
      << "the list is asked for once the window shows";
  w.waitIdle();

  w.call([&](nativeDesktop&, controlSurface&) { ::ShowWindow(window, SW_MINIMIZE); });
  w.waitIdle();
  const size_t minimised = gw.requests().size();
  std::this_thread::sleep_for(6s);  // a tick of the timer at least
  EXPECT_EQ(gatewayRequestsSince(gw, minimised), std::vector<std::string>{})
      << "minimised, the window counts as hidden";
  busy = false;
  w.call([&](nativeDesktop& d, controlSurface&) {
    ::ShowWindow(window, SW_RESTORE);
    busy = d.model().busy;
  });
  EXPECT_TRUE(busy) << "restoring the window began a refresh";
  w.waitIdle();
  const std::vector<std::string> asked = gatewayRequestsSince(gw, minimised);
  EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /api/v1/tunnels"), asked.end());
}

// The client's own window among the top-level windows (hidden ones too), by process.
HWND clientWindow(int64_t pid) {
  for (HWND h = ::FindWindowExW(nullptr, nullptr, kWindowClassName, nullptr); h != nullptr;
       h = ::FindWindowExW(nullptr, h, kWindowClassName, nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(h, &owner);
    if (owner == static_cast<DWORD>(pid)) return h;
  }
  return nullptr;
}

TEST_F(Window, TrayStartsHiddenWithTheIconASecondLaunchShowsTheWindowAndItClosesCleanly) {
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PORTWARRENORVANE_DATA_DIR", dir.path()}};
  test_support::desktopProcess client({"-tray"}, env);
  ASSERT_TRUE(client.started()) << client.startError();
  HWND window = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        return (window = clientWindow(client.process().pid())) != nullptr && trayHolds(window);
      },
      20s))
      << client.output();
  EXPECT_FALSE(::IsWindowVisible(window)) << "-tray keeps the window hidden";
  // A second launch on the same data directory shows the running window and ends with 0.
  const std::string config = test_support::readText(dir.at("config.json"));
  {
    test_support::desktopProcess second({}, env);
    ASSERT_TRUE(second.started()) << second.startError();
    EXPECT_EQ(second.waitForExit(30s), std::optional<int>(0)) << second.output();
  }
  EXPECT_TRUE(::IsWindowVisible(window)) << "shown by the second launch";
  EXPECT_EQ(test_support::readText(dir.at("config.json")), config)
      << "the second launch wrote nothing";
  // Hidden again, the icon's left click shows it.
  ::ShowWindow(window, SW_HIDE);
  ::PostMessageW(window, kTrayMessage, 1, WM_LBUTTONUP);
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(window) != FALSE; }, 30s));
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(client.waitForExit(20s), std::optional<int>(0)) << client.output();
  EXPECT_FALSE(trayHolds(window));
}

// One request over the data directory's local channel, as the command line makes it: the reply's
// status and body, or nothing when no program answered.
std::optional<std::pair<int, std::string>> channelCall(const std::string& dataDir,
                                                       const std::string& method,
                                                       const std::string& path) {
  Result<std::unique_ptr<platform::LocalConnection>> c =
      platform::connectLocalChannel(dataDir, 10s);
  if (!c.ok() || !c.value()) return std::nullopt;
  if (!platform::writeFrame(*c.value(), nlohmann::json{{"method", method}, {"path", path}}.dump(),
                            10s)
           .ok()) {
    return std::nullopt;
  }
  Result<std::optional<std::string>> reply = platform::readFrame(*c.value(), 64 << 20, 60s, 10s);
  if (!reply.ok() || !reply.value()) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(*reply.value(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return std::pair<int, std::string>{doc.value("status", 0), doc.value("body", "")};
}

// The tunnels whose run is "running" in the state document of the program serving the channel.
size_t runningOverChannel(const std::string& dataDir) {
  static constexpr std::string_view kRunning = R"("run_state":{"status":"running")";
  std::optional<std::pair<int, std::string>> state = channelCall(dataDir, "GET", "state");
  if (!state || state->first != 200) return 0;
  size_t n = 0;
  for (size_t at = state->second.find(kRunning); at != std::string::npos;
       at = state->second.find(kRunning, at + 1)) {
    ++n;
  }
  return n;
}

// What the screen shows in a rectangle (screen coordinates), taken as it is: nothing is asked to
// paint again first, so a window that lost its picture shows that.
image captureScreen(RECT r) {
  return renderInto(r.right - r.left, r.bottom - r.top, [&](HDC dc) {
    HDC screen = ::GetDC(nullptr);
    ::BitBlt(dc, 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
  });
}

// The place of the first icon in Wine's own tray window, in screen coordinates. Wine 8 paints the
// icons itself, left to right in slots of the small icon's size and a border of 2 on each side;
// later versions give each icon a child window ("__wine_tray_icon").
RECT firstTrayIcon(HWND tray) {
  RECT r{};
  if (HWND icon = ::FindWindowExW(tray, nullptr, L"__wine_tray_icon", nullptr); icon != nullptr) {
    RECT leftmost{INT_MAX, 0, 0, 0};
    for (; icon != nullptr; icon = ::FindWindowExW(tray, icon, L"__wine_tray_icon", nullptr)) {
      if (::IsWindowVisible(icon) && ::GetWindowRect(icon, &r) && r.left < leftmost.left)
        leftmost = r;
    }
    return leftmost;
  }
  POINT origin{0, 0};
  ::ClientToScreen(tray, &origin);
  return RECT{origin.x, origin.y, origin.x + ::GetSystemMetrics(SM_CXSMICON) + 4,
              origin.y + ::GetSystemMetrics(SM_CYSMICON) + 4};
}

// How many pixels of the icon's place differ from the tray's empty background (its client area's
// right end, where no icon sits while there are fewer than eight).
int drawnPixels(HWND tray, const RECT& icon) {
  RECT c{};
  ::GetClientRect(tray, &c);
  POINT origin{0, 0};
  ::ClientToScreen(tray, &origin);
  const image background = captureScreen(RECT{origin.x + c.right - 4, origin.y + c.bottom / 2,
                                              origin.x + c.right - 3, origin.y + c.bottom / 2 + 1});
  const image shown = captureScreen(icon);
  int drawn = 0;
  for (std::uint32_t p : shown.pixels) drawn += (p & 0xFFFFFF) != background.at(0, 0) ? 1 : 0;
  return drawn;
}

// An update applied to a real client started with -tray, with the marked tunnel and one started
// by hand running: the old program ends, the new one has its window and a tray icon that stays
// drawn where the old one's was, and both tunnels run in it. Under Wine the old program's icon goes
// away after the new one's was added, and Wine's tray moves the new icon into the freed place
// without painting it again: the new program draws it once more after the old one has gone.
TEST_F(TrayFlow, AnUpdateBringsBothTunnelsBackAndTheNewProgramsTrayIconStaysDrawn) {
  const std::string session = gw.login("demo", "demo-password");
  const std::string byHand = gw.createTunnel(session, "terraria").first;
  ASSERT_FALSE(byHand.empty());
  {
    MutexLock lock(a->mu);
    a->cfg.AutoStart = {tunnelID};
    ASSERT_TRUE(a->saveLocked().ok());
  }
  // The update replaces the program in its place: a copy of the client in a folder of its own.
  // The release is the client with bytes appended, made beside the built programs, where the
  // development gateway reads it.
  test_support::TempDir bin;
  const std::filesystem::path built =
      test_support::fsPath(test_support::siblingExecutable("portwarren-orvane-desktop"));
  const std::string program = bin.at(built.filename().string());
  std::filesystem::copy_file(built, test_support::fsPath(program));
  std::filesystem::path releaseName = test_support::fsPath(bin.path()).filename();
  releaseName += "-release-99.0.0";
  const std::filesystem::path release = built.parent_path() / releaseName;
  std::filesystem::copy_file(built, release);
  struct removeRelease {
    std::filesystem::path path;
    ~removeRelease() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } removeReleaseOnEveryWayOut{release};
  std::ofstream(release, std::ios::binary | std::ios::app) << "\nrelease 99.0.0 of the tray test\n";
  ASSERT_FALSE(
      gw.control("POST", "/_dev/release",
                 {{"path", test_support::gatewayVisiblePath(test_support::utf8Path(release))},
                  {"version", "99.0.0"}})
          .is_null());

  auto client = std::make_unique<test_support::desktopProcess>(
      std::vector<std::string>{"-tray"},
      std::vector<std::pair<std::string, std::string>>{
          {"PORTWARRENORVANE_DATA_DIR", dir.path()}, {"PORTWARRENORVANE_UPDATE_WATCH_MS", "2000"}},
      program);
  ASSERT_TRUE(client->started()) << client->startError();
  // Whichever program serves the channel at the end quits through it: the old one, the test's
  // child, is waited for; then the new one, which may still be coming up, until no client window
  // is left.
  struct quitAtEnd {
    std::string dataDir;
    test_support::desktopProcess& first;
    ~quitAtEnd() {
      for (int i = 0; i < 3 && channelCall(dataDir, "POST", "quit"); ++i) {
        std::this_thread::sleep_for(500ms);
      }
      (void)first.waitForExit(90s);
      (void)eventually(
          [&] {
            if (::FindWindowExW(nullptr, nullptr, kWindowClassName, nullptr) == nullptr)
              return true;
            (void)channelCall(dataDir, "POST", "quit");
            return false;
          },
          60s);
    }
  } quitOnEveryWayOut{dir.path(), *client};

  const int64_t oldPid = client->process().pid();
  HWND oldWindow = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return (oldWindow = clientWindow(oldPid)) != nullptr && trayHolds(oldWindow); }, 30s))
      << client->output();
  ASSERT_TRUE(eventually([&] { return runningOverChannel(dir.path()) == 1; }, 60s))
      << "the marked tunnel did not start\n"
      << client->output();
  std::optional<std::pair<int, std::string>> started =
      channelCall(dir.path(), "POST", "tunnels/" + byHand + "/start");
  ASSERT_TRUE(started && started->first == 200) << (started ? started->second : "no answer");
  ASSERT_TRUE(eventually([&] { return runningOverChannel(dir.path()) == 2; }, 60s))
      << client->output();
  ASSERT_TRUE(eventually(
      [&] {
        std::optional<std::pair<int, std::string>> state = channelCall(dir.path(), "GET", "state");
        return state && state->second.find(R"("update":{"version":"99.0.0"})") != std::string::npos;
      },
      30s))
      << client->output();

  HWND tray = ::FindWindowW(nullptr, L"Wine System Tray");
  ASSERT_NE(tray, nullptr) << "no tray manager runs on the tier's display";
  int drawnBefore = 0;
  ASSERT_TRUE(
      eventually([&] { return (drawnBefore = drawnPixels(tray, firstTrayIcon(tray))) >= 20; }, 10s))
      << "the first program's icon is drawn: " << drawnBefore << " pixels";

  // The update over the channel, as "portwarren-orvane update" asks it. On Windows the request's
  // pipe closes before the new program starts: no reply is looked for.
  (void)channelCall(dir.path(), "POST", "update");
  EXPECT_EQ(client->waitForExit(90s), std::optional<int>(0)) << client->output();
  EXPECT_FALSE(::IsWindow(oldWindow));
  EXPECT_FALSE(trayHolds(oldWindow)) << "the old program's icon is gone";

  HWND newWindow = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        for (HWND h = ::FindWindowExW(nullptr, nullptr, kWindowClassName, nullptr); h != nullptr;
             h = ::FindWindowExW(nullptr, h, kWindowClassName, nullptr)) {
          DWORD owner = 0;
          ::GetWindowThreadProcessId(h, &owner);
          if (owner != static_cast<DWORD>(oldPid) && owner != ::GetCurrentProcessId()) {
            newWindow = h;
            return true;
          }
        }
        return false;
      },
      30s))
      << client->output();
  EXPECT_TRUE(eventually([&] { return trayHolds(newWindow); }, 10s)) << "the new program's icon";
  EXPECT_TRUE(eventually([&] { return runningOverChannel(dir.path()) == 2; }, 60s))
      << "both tunnels run in the new program\n"
      << client->output();

  // The new program's icon, now the first in Wine's tray window, is drawn as the old one was (a
  // notice's balloon may cover a little of it) and stays so.
  int drawn = 0;
  EXPECT_TRUE(eventually(
      [&] { return (drawn = drawnPixels(tray, firstTrayIcon(tray))) >= drawnBefore / 2; }, 10s))
      << drawn << " pixels of the icon drawn, " << drawnBefore << " before the update";
  RECT whole{};
  ::GetWindowRect(tray, &whole);
  saveBMP(captureScreen(whole), "tray-after-update");
  // It stays drawn.
  std::this_thread::sleep_for(3s);
  EXPECT_GE(drawnPixels(tray, firstTrayIcon(tray)), drawnBefore / 2);
}

}  // namespace
}  // namespace orvane
