// The accessible tree (window/accessible.h) served to assistive technology through Microsoft
// Active Accessibility: an IAccessible over a source of the tree, given as the answer to
// WM_GETOBJECT (OBJID_CLIENT) by the window for its client and by each control it subclasses for
// itself, and the announcements of changes (NotifyWinEvent). Window thread only: a reader in
// another apartment or process reaches the objects through COM, which calls them on this thread.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

#include "window/accessible.h"

namespace orvane {

// The tree, read now; nothing once the window it describes is gone. Bounds are relative to the
// client area of the `origin` window given with it.
using accessibleSource = std::function<std::optional<accessibleNode>()>;

// WM_GETOBJECT of `origin` (control 0: the tree's root) or of the control with that id in the
// tree: the LRESULT of an IAccessible for OBJID_CLIENT, else nothing (the caller hands the
// message on). Initialises COM on the window thread the first time (ole32 and oleacc are loaded
// at that first call).
std::optional<LRESULT> answerGetObject(const accessibleSource& source, HWND origin, int control,
                                       WPARAM wParam, LPARAM lParam);

// Subclasses `window` so that its WM_GETOBJECT is answered for `control` of the source's tree
// (0: its root), relative to `origin`'s client area; every other message goes to the window's own
// procedure. Undone when the window is destroyed.
void answerForWindow(HWND window, accessibleSource source, HWND origin, int control);

// A dialog box's tree from its child windows: the box (role dialog, named by its caption), its
// texts and its buttons, with the focused one marked.
std::optional<accessibleNode> dialogTree(HWND box);

// The Win32 event of a change (EVENT_OBJECT_*).
DWORD winEventOf(accessibleEvent::kind what);

// Ends COM on the window thread when answerGetObject began it there.
void endAccessibility();

}  // namespace orvane
