#include <string>

#include <fmt/format.h>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "state/app.h"
#include "window/controls.h"
#include "window/scale.h"
#include "window/win32/host_window.h"

namespace orvane {

namespace {

std::string initialTextOf(hostWindow& w, const controlSpec& c) {
  switch (c.source) {
    case initialText::savedUsername: {
      MutexLock lock(w.a.mu);
      return w.a.cfg.Username;
    }
    case initialText::currentServer:
      return w.a.currentServer();
    case initialText::currentWebBase:
      return w.a.currentWebBase();
    case initialText::fixed:
      break;
  }
  return std::string(c.text);
}

// Creates one child control from its table row, with the row's id and bounds (hidden when
// `hidden`); a failure is kept as the window's error and the control recorded with a null handle.
void createControl(hostWindow& w, const controlSpec& c, bool hidden = false) {
  const int id = c.id;
  controlBounds b = controlPixels(c, w.scale);
  std::wstring className = platform::toWide(c.className);
  std::wstring text = platform::toWide(initialTextOf(w, c));
  const DWORD style = hidden ? createStyle(c) & ~WS_VISIBLE : createStyle(c);
  HWND h = ::CreateWindowExW(0, className.c_str(), text.c_str(), style, b.x, b.y, b.width, b.height,
                             w.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
  if (h == nullptr) {
    DWORD code = ::GetLastError();
    w.err =
        Error::wrap(fmt::format("control {}: ", c.className), Error(platform::winErrorText(code)));
  } else {
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::body)), TRUE);
    answerForControl(w, h, id);
  }
  w.surface.add(id, h);

  switch (id) {
    case control_id::kRemember:
      ::SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
      break;
    case control_id::kList:
      ::SendMessageW(h, LB_SETITEMHEIGHT, 0, measuredItemHeight(true, w.scale));
      break;
    case control_id::kLogs:
      ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::mono)), TRUE);
      break;
    case control_id::kStatus:
      ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(w.theme.font(fontRole::small)), TRUE);
      break;
    default:
      break;
  }
}

}  // namespace

void createControls(hostWindow& w) {
  w.theme.init();
  w.surface.setCreator([&w](int id) {
    if (const controlSpec* c = findControl(id)) createControl(w, *c, true);
  });
  w.surface.setCheckBox(
      [&w](const checkView& view, std::string_view caption) { showCheckBox(w, view, caption); });
  for (const controlSpec& c : controlTable()) {
    if (w.startAfterFrame && c.group != pageGroup::login && c.group != pageGroup::common) {
      w.surface.defer(c.id);
    } else {
      createControl(w, c);
    }
  }
  // Every control exists: put them in tab order now (otherwise after the first frame).
  if (!w.startAfterFrame) createWaitingControls(w);
  w.desktop.showPage(windowPage::login);
}

// Creates the controls still waiting, then puts every control in tab order (tabOrder; a control
// created later would otherwise come after the status line).
void createWaitingControls(hostWindow& w) {
  HWND previous = HWND_TOP;
  for (int id : tabOrder()) {
    HWND h = w.surface.control(id);
    if (h == nullptr) continue;
    ::SetWindowPos(h, previous, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    previous = h;
  }
}

}  // namespace orvane
