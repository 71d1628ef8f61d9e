#include "window/win32/hwnd_surface.h"

#include "platform/win32/wide.h"
#include "window/controls.h"
#include "window/desktop.h"
#include "window/messages.h"
#include "window/tray.h"
#include "window/win32/accessible_win32.h"
#include "window/win32/app_window.h"

namespace orvane {

namespace {

constexpr int kTextUnits = 1024;  // GetWindowTextW buffer, terminator included

}  // namespace

std::string windowText(HWND control) {
  wchar_t buffer[kTextUnits] = {};
  int n = ::GetWindowTextW(control, buffer, kTextUnits);
  // A negative count would turn into a huge length in the cast below.
  if (n < 0) n = 0;
  return platform::toUtf8(std::wstring_view(buffer, static_cast<std::size_t>(n)));
}

HWND hwndSurface::existing(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

HWND hwndSurface::control(int id) {
  // The entry is erased before `create_` runs, so a lookup of the same id during creation falls
  // through to `existing` instead of creating a second control. Without a creator the id stays
  // waiting.
  if (auto w = waiting_.find(id); w != waiting_.end() && create_) {
    const bool enabled = w->second;
    waiting_.erase(w);
    create_(id);
    if (!enabled) ::EnableWindow(existing(id), FALSE);
  }
  return existing(id);
}

std::string hwndSurface::text(int id) { return windowText(control(id)); }

void hwndSurface::setText(int id, std::string_view text) {
  ::SetWindowTextW(control(id), platform::toWide(text).c_str());
}

void hwndSurface::show(int id, bool visible) {
  if (!visible && waiting_.count(id) != 0) return;  // created hidden when its time comes
  HWND c = control(id);
  if (c == nullptr) return;
  ::ShowWindow(c, visible ? SW_SHOW : SW_HIDE);
  if (visible) ::InvalidateRect(c, nullptr, FALSE);
}

void hwndSurface::enable(int id, bool enabled) {
  // Only the last state asked for counts: false then true leaves true, and `control` then skips
  // its EnableWindow call.
  if (auto w = waiting_.find(id); w != waiting_.end()) {
    w->second = enabled;
    return;
  }
  ::EnableWindow(control(id), enabled ? TRUE : FALSE);
}

void hwndSurface::move(int id, controlBounds p) {
  ::MoveWindow(control(id), p.x, p.y, p.width, p.height, TRUE);
}

void hwndSurface::focus(int id) {
  if (HWND c = control(id)) ::SetFocus(c);
}

std::optional<int> hwndSurface::focusedControl() {
  HWND f = ::GetFocus();
  // IsChild is false for the window itself, so focus on the top-level window counts as no focused
  // control.
  if (f == nullptr || window_ == nullptr || !::IsChild(window_, f)) return std::nullopt;
  return ::GetDlgCtrlID(f);
}

void hwndSurface::invalidate() { ::InvalidateRect(window_, nullptr, FALSE); }

bool hwndSurface::checked(int id) {
  return ::SendMessageW(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void hwndSurface::setPasswordVisible(bool visible) {
  HWND p = control(control_id::kPassword);
  ::SendMessageW(p, EM_SETPASSWORDCHAR, visible ? 0 : L'*', 0);
  ::InvalidateRect(p, nullptr, TRUE);
}

void hwndSurface::setListRedraw(bool on) {
  ::SendMessageW(control(control_id::kList), WM_SETREDRAW, on ? TRUE : FALSE, 0);
}

void hwndSurface::resetList() { ::SendMessageW(control(control_id::kList), LB_RESETCONTENT, 0, 0); }

void hwndSurface::addListItem(std::string_view text) {
  std::wstring w = platform::toWide(text);
  ::SendMessageW(control(control_id::kList), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
}

void hwndSurface::selectListItem(int index) {
  ::SendMessageW(control(control_id::kList), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int hwndSurface::listSelection() {
  HWND list = existing(control_id::kList);  // a list not created yet has no selection
  if (list == nullptr) return -1;
  // LB_GETCURSEL gives LB_ERR, which is -1, when nothing is selected, the same answer as for a
  // missing list.
  return static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0));
}

int hwndSurface::listTopIndex() {
  HWND list = existing(control_id::kList);
  if (list == nullptr) return 0;
  return static_cast<int>(::SendMessageW(list, LB_GETTOPINDEX, 0, 0));
}

void hwndSurface::setListTopIndex(int index) {
  ::SendMessageW(control(control_id::kList), LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

controlSurface::textView hwndSurface::textViewOf(int id) {
  HWND edit = existing(id);
  if (edit == nullptr) return {};
  textView view;
  view.firstLine = static_cast<int>(::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
  // The edit control keeps its vertical scroll bar's range at the line count and its page at the
  // lines it shows; without a range to scroll, every line is shown.
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  if (::GetScrollInfo(edit, SB_VERT, &si) && si.nPage > 0 &&
      si.nMax - si.nMin + 1 > static_cast<int>(si.nPage)) {
    view.atEnd = si.nPos + static_cast<int>(si.nPage) > si.nMax;
  }
  return view;
}

void hwndSurface::scrollTextTo(int id, int line) {
  HWND edit = control(id);
  const auto first = static_cast<int>(::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0));
  ::SendMessageW(edit, EM_LINESCROLL, 0, line - first);
}

void hwndSurface::scrollTextToEnd(int id) {
  HWND edit = control(id);
  // The caret at the start of the last line, scrolled into view: the last line at the bottom, the
  // view at the left edge.
  const LRESULT lines = ::SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  const LRESULT start = ::SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(lines - 1), 0);
  if (start < 0) return;
  ::SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(start), start);
  ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

namespace {

// The message box that this thread is opening: a CBT hook gives its buttons the captions of
// `ask` and the box its accessible tree as it activates, before it is drawn.
thread_local const std::vector<std::wstring>* boxLabels = nullptr;
thread_local HHOOK boxHook = nullptr;
thread_local bool boxSeen = false;

LRESULT CALLBACK openingBox(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && !boxSeen) {
    boxSeen = true;  // the box's own activations later keep what it was given
    HWND box = reinterpret_cast<HWND>(wParam);
    if (boxLabels != nullptr) {
      static constexpr int kThree[] = {IDYES, IDNO, IDCANCEL};
      static constexpr int kTwo[] = {IDOK, IDCANCEL};
      const int* ids = boxLabels->size() == 3 ? kThree : kTwo;
      for (size_t i = 0; i < boxLabels->size(); ++i)
        ::SetDlgItemTextW(box, ids[i], (*boxLabels)[i].c_str());
    }
    // The system's box answers no reader by itself (Wine's gives no object at all): the box
    // serves a tree of its texts and buttons, read from its child windows at each call.
    answerForWindow(
        box, [box]() { return dialogTree(box); }, box, 0);
  }
  return ::CallNextHookEx(boxHook, code, wParam, lParam);
}

// MessageBoxW with the hook above; `labels`, when given, become the buttons' captions.
int messageBox(HWND owner, std::string_view text, std::string_view caption, UINT flags,
               const std::vector<std::wstring>* labels = nullptr) {
  std::wstring t = platform::toWide(text);
  std::wstring c = platform::toWide(caption);
  boxLabels = labels;
  boxSeen = false;
  boxHook = ::SetWindowsHookExW(WH_CBT, openingBox, nullptr, ::GetCurrentThreadId());
  const int pressed = ::MessageBoxW(owner, t.c_str(), c.c_str(), flags);
  if (boxHook != nullptr) ::UnhookWindowsHookEx(boxHook);
  boxHook = nullptr;
  boxLabels = nullptr;
  return pressed;
}

}  // namespace

bool hwndSurface::confirm(std::string_view question) {
  // "No" is the default button: Enter alone must not delete a tunnel or revoke its token.
  return messageBox(window_, question, window_text::kConfirm,
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

size_t hwndSurface::ask(std::string_view question, const std::vector<std::string_view>& answers) {
  std::vector<std::wstring> labels;
  for (std::string_view a : answers) labels.push_back(platform::toWide(a));
  const bool three = labels.size() == 3;
  // The last answer, which changes nothing, is the default button and what Esc gives.
  const int pressed = messageBox(
      window_, question, window_text::kConfirm,
      (three ? MB_YESNOCANCEL | MB_DEFBUTTON3 : MB_OKCANCEL | MB_DEFBUTTON2) | MB_ICONWARNING,
      &labels);
  if (three) return pressed == IDYES ? 0 : pressed == IDNO ? 1 : 2;
  return pressed == IDOK ? 0 : 1;
}

void hwndSurface::showCheck(const checkView& view, std::string_view caption) {
  if (checkBox_) return checkBox_(view, caption);
  inform(view.box, caption);
}

void hwndSurface::inform(std::string_view text, std::string_view caption) {
  messageBox(window_, text, caption, MB_OK | MB_ICONINFORMATION);
}

int hwndSurface::chooseProtocol() {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return 0;
  const struct {
    int id;
    std::string_view text;
  } items[] = {{kMenuTCP, window_text::kMenuTCP},
               {kMenuUDP, window_text::kMenuUDP},
               {kMenuHTTP, window_text::kMenuHTTP}};
  for (const auto& item : items) {
    ::AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.id),
                  platform::toWide(menuLabel(item.text)).c_str());
  }
  RECT r{};
  ::GetWindowRect(control(control_id::kProtocol), &r);
  int chosen = static_cast<int>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, r.left, r.bottom, 0, window_, nullptr));
  ::DestroyMenu(menu);
  return chosen;
}

Status hwndSurface::copyToClipboard(std::string_view text) {
  if (text.empty()) return Error(std::string(window_text::kNoEndpoint));
  if (!::OpenClipboard(window_)) return Error(std::string(window_text::kClipboardOpen));
  struct closer {
    ~closer() { ::CloseClipboard(); }
  } closeOnEveryWayOut;
  // CF_UNICODETEXT ends at the first null, so such text would be cut; refusing here, before
  // EmptyClipboard, keeps the old contents.
  if (text.find('\0') != std::string_view::npos) {
    return Error(std::string(window_text::kClipboardWrite));
  }
  std::wstring units = platform::toWide(text);
  // Includes the terminating null: "abc" needs (3 + 1) * 2 = 8 bytes.
  SIZE_T bytes = (units.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return Error(std::string(window_text::kClipboardAlloc));
  void* p = ::GlobalLock(memory);
  if (p == nullptr) {
    ::GlobalFree(memory);
    return Error(std::string(window_text::kClipboardLock));
  }
  ::RtlMoveMemory(p, units.c_str(), bytes);
  ::GlobalUnlock(memory);
  ::EmptyClipboard();
  // Ownership passes to the system only on success, so a failure must free the block here.
  if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    ::GlobalFree(memory);
    return Error(std::string(window_text::kClipboardWrite));
  }
  return Status();  // the clipboard owns the memory now
}

// Posting returns without waiting for the window thread, so a request task is not held up by it.
void hwndSurface::postResult() { ::PostMessageW(window_, kResultMessage, 0, 0); }

}  // namespace orvane
