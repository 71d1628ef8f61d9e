// What assistive technology reads of the window: the accessible tree of the page shown, as plain
// data built from the window model and the control table (the same data the scenes draw), and
// the changes between two trees that the host announces. The Win32 host serves the tree through
// IAccessible (win32/accessible_win32.cpp); this part names no platform API and is tested in
// memory. Pure functions: any thread, with a model nobody writes meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/state.h"
#include "window/controls.h"
#include "window/model.h"

namespace orvane {

// Roles (Microsoft Active Accessibility's ROLE_SYSTEM_* values, checked in
// win32/win32_constants.cpp).
namespace accessible_role {
inline constexpr std::uint32_t kWindow = 0x09;
inline constexpr std::uint32_t kClient = 0x0A;
inline constexpr std::uint32_t kDialog = 0x12;
inline constexpr std::uint32_t kList = 0x21;
inline constexpr std::uint32_t kListItem = 0x22;
inline constexpr std::uint32_t kStaticText = 0x29;
inline constexpr std::uint32_t kText = 0x2A;  // an edit field
inline constexpr std::uint32_t kPushButton = 0x2B;
inline constexpr std::uint32_t kCheckButton = 0x2C;
}  // namespace accessible_role

// States (STATE_SYSTEM_* bits, checked likewise).
namespace accessible_state {
inline constexpr std::uint32_t kUnavailable = 0x1;
inline constexpr std::uint32_t kSelected = 0x2;
inline constexpr std::uint32_t kFocused = 0x4;
inline constexpr std::uint32_t kChecked = 0x10;
inline constexpr std::uint32_t kReadOnly = 0x40;
inline constexpr std::uint32_t kOffscreen = 0x10000;
inline constexpr std::uint32_t kFocusable = 0x100000;
inline constexpr std::uint32_t kSelectable = 0x200000;
inline constexpr std::uint32_t kProtected = 0x20000000;  // a password field
}  // namespace accessible_state

// One element of the tree. Bounds are pixels relative to the client area of the window the tree
// belongs to.
struct accessibleNode {
  int controlId = 0;  // the control's id; 0 for the window itself and for list items
  std::uint32_t role = accessible_role::kClient;
  std::string name;
  std::string value;  // an edit field's text (never the password's), the chosen protocol
  std::uint32_t state = 0;
  controlBounds bounds;
  std::string defaultAction;  // what accDoDefaultAction does, as a reader says it; empty: none
  std::vector<accessibleNode> children;

  bool operator==(const accessibleNode&) const = default;
};

// What the tree needs besides the model, as the host reads it from the controls.
struct accessibleFacts {
  std::function<std::string(int id)> text;  // a control's text as the user sees it
  std::optional<int> focused;               // the control with the keyboard focus
  bool rememberChecked = false;             // the remember box is checked
  int listTop = 0;                          // the list's first visible item
};

// The tree of the page shown: the window's client (named window_text::kTrayTitle, the window's
// title) whose children are the controls shown (controlVisible), in tab order, each with its
// name, role, state and bounds; the tunnel list's children are its items, one per tunnel, named
// by tunnelItemName.
accessibleNode accessibleWindow(const windowModel& m, const accessibleFacts& facts);

// What a sighted user reads on a tunnel's row: "<name>, <protocol>, <status>, <public address>"
// (the protocol in capitals, the status pill's text, kEndpointPending without an address).
std::string tunnelItemName(const nativeTunnel& t);

// The child of `root` that stands for the control, or nullptr.
const accessibleNode* accessibleControl(const accessibleNode& root, int id);

// A change a reader must hear of: on the control (child 0) or on the list's item `child` - 1.
struct accessibleEvent {
  enum class kind { focus, selection, nameChange, stateChange, reorder };
  kind what = kind::nameChange;
  int controlId = 0;
  int child = 0;

  bool operator==(const accessibleEvent&) const = default;
};

// The events that tell the change from `before` to `after`: a control's name or value (the
// status line's text among them) and state; the list's items reordered when their count changed,
// else each item's name and state; the selection moving to an item, and its focus when the list
// has the focus. Controls shown or hidden are the system's to announce.
std::vector<accessibleEvent> accessibleChanges(const accessibleNode& before,
                                               const accessibleNode& after);

}  // namespace orvane
