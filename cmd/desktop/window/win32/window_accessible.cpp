#include <utility>

#include "window/accessible.h"
#include "window/win32/accessible_win32.h"
#include "window/win32/host_window.h"

namespace orvane {

namespace {

// The window's tree as the controls stand now; nothing once the window is gone.
std::optional<accessibleNode> treeOf(hostWindow& w) {
  if (w.window == nullptr || !::IsWindow(w.window)) return std::nullopt;
  (void)w.desktop.selected();  // the model follows the list's selection
  accessibleFacts facts;
  facts.text = [&w](int id) {
    HWND c = w.surface.existing(id);
    return c == nullptr ? std::string() : windowText(c);
  };
  facts.focused = w.surface.focusedControl();
  HWND remember = w.surface.existing(control_id::kRemember);
  facts.rememberChecked =
      remember != nullptr && ::SendMessageW(remember, BM_GETCHECK, 0, 0) == BST_CHECKED;
  facts.listTop = w.surface.listTopIndex();
  return accessibleWindow(w.desktop.model(), facts);
}

}  // namespace

accessibleSource accessibleSourceOf(hostWindow& w) {
  return [&w]() { return treeOf(w); };
}

void answerForControl(hostWindow& w, HWND control, int id) {
  answerForWindow(control, accessibleSourceOf(w), w.window, id);
}

std::optional<LRESULT> answerForMainWindow(hostWindow& w, WPARAM wParam, LPARAM lParam) {
  std::optional<LRESULT> r = answerGetObject(accessibleSourceOf(w), w.window, 0, wParam, lParam);
  if (r) w.readerAsked = true;
  return r;
}

void announceChanges(hostWindow& w) {
  windowTestHooks* hooks = testHooks();
  const bool heard = hooks != nullptr && hooks->accessibleEvent;
  // Nobody has asked for the tree yet: nothing to compare with, nobody to tell.
  if (!w.readerAsked && !heard) return;
  std::optional<accessibleNode> now = treeOf(w);
  if (!now) return;
  if (w.announced) {
    for (const accessibleEvent& e : accessibleChanges(*w.announced, *now)) {
      HWND control = w.surface.existing(e.controlId);
      if (control == nullptr) continue;
      const DWORD event = winEventOf(e.what);
      ::NotifyWinEvent(event, control, OBJID_CLIENT, e.child);
      if (heard) hooks->accessibleEvent(event, e.controlId, e.child);
      // The status line is a live region: a reader says its new text wherever the focus is.
      if (e.controlId == control_id::kStatus && e.what == accessibleEvent::kind::nameChange) {
        ::NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, control, OBJID_CLIENT, CHILDID_SELF);
        if (heard) hooks->accessibleEvent(EVENT_OBJECT_LIVEREGIONCHANGED, e.controlId, 0);
      }
    }
  }
  w.announced = std::move(now);
}

}  // namespace orvane
