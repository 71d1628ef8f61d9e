// What the window paints under and around its controls, as lists of drawing operations: the login
// scene, the workspace scene (sidebar, header, the body of each page), the frames around edit
// fields, the owner-drawn push buttons and the items of the tunnel list. Pure functions of the
// window model and a few facts the host reads from the system (client size, focused control,
// a button's caption); the Win32 host executes the lists with GDI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "window/check_view.h"
#include "window/model.h"
#include "window/theme.h"

namespace orvane {

// The whole client area for WM_PAINT and WM_PRINTCLIENT: the page background over `client`, then
// the login scene on "login" or the workspace scene on any other page, then the frames of
// the edit fields shown on the page. `focused` is the id of the control with the keyboard focus.
drawList paintScene(const windowModel& m, nativeRect client, std::optional<int> focused);

// The two scenes, as paintScene draws them (without background and field frames).
drawList paintLogin(const windowModel& m);
drawList paintWorkspace(const windowModel& m);

// Owner-drawing kinds (DRAWITEMSTRUCT::CtlType). These and the item states are Win32 values,
// checked in win32/win32_constants.cpp.
inline constexpr std::uint32_t kOwnerDrawListBox = 2;  // ODT_LISTBOX
inline constexpr std::uint32_t kOwnerDrawButton = 4;   // ODT_BUTTON

// Item states (DRAWITEMSTRUCT::itemState).
namespace item_state {
inline constexpr std::uint32_t kSelected = 0x0001;  // ODS_SELECTED: pressed button, selected item
inline constexpr std::uint32_t kDisabled = 0x0004;  // ODS_DISABLED
inline constexpr std::uint32_t kFocus = 0x0010;     // ODS_FOCUS
}  // namespace item_state

// What WM_DRAWITEM hands over, in pixels, plus the button's current caption.
struct ownerDrawItem {
  std::uint32_t ctlType = 0;
  int ctlID = 0;
  std::uint32_t itemID = 0;  // list items: the index; -1 (0xFFFFFFFF) for an empty list's focus
  std::uint32_t itemState = 0;
  nativeRect rect;
  std::string caption;  // a button's text (GetWindowTextW); unused for list items
};

// The status pill's text of a tunnel's row: disabled, revoked, online, running or idle.
std::string_view tunnelStatusText(const nativeTunnel& tunnel);

// One owner-drawn button or tunnel list item; nothing for any other kind or an item index past
// the tunnels.
drawList drawItem(const windowModel& m, const ownerDrawItem& item);

// The connection check's result box, in the window's theme: the caption, then per step its mark
// (a tinted disc with a drawn ✓ or ✗, or "?"), its label, and for a failed step what to do next
// above the step's own text. kCheckPanelWidth × checkPanelHeight logical units; the host draws the
// system's warning (a step failed) or information icon at kCheckPanelIcon and the close button at
// kCheckPanelButton.
inline constexpr int kCheckPanelWidth = 600;
inline constexpr nativeRect kCheckPanelIcon{24, 22, 56, 54};
int checkPanelHeight(const checkView& v);
nativeRect checkPanelButton(const checkView& v);
drawList paintCheckPanel(const checkView& v, std::string_view caption, double scale);

}  // namespace orvane
