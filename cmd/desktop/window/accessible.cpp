/*
 * Describes the window to assistive technology as a tree of nodes and works out which events to
 * raise when it changes. accessibleWindow builds a fresh tree from the window model plus facts
 * passed in beside it, such as control texts, focus and the list's scroll position.
 * accessibleChanges compares two such trees, matching controls by id and list items by position.
 * Nothing is kept between calls, so the caller has to hold on to the previous tree.
 */
#include "window/accessible.h"

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "window/messages.h"
#include "window/pages.h"
#include "window/scale.h"
#include "window/scenes.h"

namespace orvane {

namespace {

namespace id = control_id;
namespace role = accessible_role;
namespace st = accessible_state;
namespace t = window_text;

// The label the scene draws beside an edit field (or over the log box), which names it.
std::string_view labelOf(int control) {
  switch (control) {
    case id::kUsername:
      return t::kUsernameLabel;
    case id::kPassword:
      return t::kPasswordLabel;
    case id::kName:
      return t::kNameLabel;
    case id::kHost:
      return t::kLocalHostLabel;
    case id::kPort:
      return t::kLocalPortLabel;
    case id::kLocalURL:
      return t::kLocalURLLabel;
    case id::kServer:
      return t::kServerLabel;
    case id::kWebBase:
      return t::kWebBaseLabel;
    case id::kLogs:
      return t::kLogsTitle;
    case id::kList:
      return t::kListCaption;
    case id::kProtocol:
      return t::kProtocolLabel;
    default:
      // Outside edit fields and the list, an empty label makes controlNode name the control by its
      // own text.
      return {};
  }
}

std::uint32_t roleOf(const controlSpec& c) {
  if (c.className == "EDIT") return role::kText;
  if (c.className == "STATIC") return role::kStaticText;
  if (c.className == "LISTBOX") return role::kList;
  // The button type is one field within the style bits, so it is masked out before comparing.
  // Whatever matches no test here is announced as a push button, including a class name added
  // later.
  if ((c.style & control_style::kButtonType) == control_style::kAutoCheckBox) {
    return role::kCheckButton;
  }
  return role::kPushButton;
}

accessibleNode controlNode(const windowModel& m, const accessibleFacts& f, const controlSpec& c) {
  accessibleNode n;
  n.controlId = c.id;
  n.role = roleOf(c);
  // The status line's place depends on the page, so it is taken from the model and not from the
  // control's spec.
  n.bounds = c.id == id::kStatus ? [&] {
    const logicalRect r = statusLineRect(m.page);
    return pixelBounds(r.x, r.y, r.width, r.height, m.scale);
  }()
                                 : controlPixels(c, m.scale);
  // f.text may be unset; the control then counts as having no text.
  const std::string text = f.text ? f.text(c.id) : std::string();
  const std::string_view label = labelOf(c.id);
  switch (n.role) {
    case role::kText:
      n.name = std::string(label);
      // The password field keeps its name but gets no value, so what was typed does not enter the
      // tree.
      if (c.id != id::kPassword) n.value = text;
      break;
    case role::kList:
      n.name = std::string(label);
      break;
    default:
      // A button is named by its caption; the protocol chooser by its label, with the protocol
      // it shows as its value.
      if (!label.empty()) {
        n.name = std::string(label);
        n.value = text;
      } else {
        n.name = text;
      }
      break;
  }
  if (n.role == role::kPushButton) n.defaultAction = std::string(t::kAccessiblePress);
  if (n.role == role::kCheckButton) n.defaultAction = std::string(t::kAccessibleToggle);

  if (!controlEnabled(m, c.id)) n.state |= st::kUnavailable;
  if (c.style & control_style::kTabStop) n.state |= st::kFocusable;
  if (f.focused == c.id) n.state |= st::kFocused;
  if (c.id == id::kPassword) n.state |= st::kProtected;
  if (c.style & control_style::kReadOnly) n.state |= st::kReadOnly;
  if (c.id == id::kRemember && f.rememberChecked) n.state |= st::kChecked;

  if (c.id == id::kList) {
    const std::int32_t height = measuredItemHeight(true, m.scale);
    // Counts whole rows only. With a list 200 pixels high and items of 48, shown is 4; with
    // listTop 2, tunnels 2 to 5 are rows 0 to 3, while tunnel 1 (row -1) and tunnel 6 (row 4) are
    // marked off screen. A height of 0 shows none and avoids the division.
    const int shown = height > 0 ? n.bounds.height / height : 0;
    const std::vector<nativeTunnel>& tunnels = m.state.Tunnels;
    for (int i = 0; i < static_cast<int>(tunnels.size()); ++i) {
      accessibleNode item;
      item.role = role::kListItem;
      item.name = tunnelItemName(tunnels[static_cast<size_t>(i)]);
      item.state = st::kSelectable | st::kFocusable;
      // An index outside the list, such as -1, selects nothing. With the list focused, both the
      // list and its selected item carry kFocused.
      if (i == m.selectedIndex) {
        item.state |= st::kSelected;
        if (f.focused == id::kList) item.state |= st::kFocused;
      }
      const int row = i - f.listTop;
      if (row < 0 || row >= shown) item.state |= st::kOffscreen;
      item.bounds = controlBounds{n.bounds.x, n.bounds.y + row * height, n.bounds.width, height};
      n.children.push_back(std::move(item));
    }
  }
  return n;
}

}  // namespace

// The status and public host are part of the name, so accessibleChanges reports a change in either
// as a name change of that item.
std::string tunnelItemName(const nativeTunnel& tunnel) {
  std::string out = tunnel.Name;
  out += ", ";
  out += toUpperASCII(protocolWord(tunnel.Protocol));
  out += ", ";
  out += tunnelStatusText(tunnel);
  out += ", ";
  out += tunnel.PublicHost.empty() ? std::string(t::kEndpointPending) : tunnel.PublicHost;
  return out;
}

accessibleNode accessibleWindow(const windowModel& m, const accessibleFacts& f) {
  accessibleNode root;
  root.role = role::kClient;
  root.name = std::string(t::kTrayTitle);
  root.bounds = controlBounds{0, 0, scaled(kDesignWidth, m.scale), scaled(kDesignHeight, m.scale)};
  // Children follow the tab order and hidden controls are left out, so a control's position can
  // differ between two trees. Look controls up by id with accessibleControl.
  for (int control : tabOrder()) {
    const controlSpec* c = findControl(control);
    if (c == nullptr || !controlVisible(m, *c)) continue;
    root.children.push_back(controlNode(m, f, *c));
  }
  return root;
}

// Searches the window's direct children, not the list items below them. The pointer goes into
// `root` and is valid only while that tree lives unchanged; null means the control is not shown.
const accessibleNode* accessibleControl(const accessibleNode& root, int control) {
  for (const accessibleNode& c : root.children) {
    if (c.controlId == control) return &c;
  }
  return nullptr;
}

// In the events, child 0 stands for the control itself and list items count from 1. Controls
// present only in `before` produce no event, since the loop walks `after`.
std::vector<accessibleEvent> accessibleChanges(const accessibleNode& before,
                                               const accessibleNode& after) {
  using kind = accessibleEvent::kind;
  std::vector<accessibleEvent> out;
  for (const accessibleNode& now : after.children) {
    const accessibleNode* was = accessibleControl(before, now.controlId);
    if (was == nullptr) continue;  // shown now: the system announces it
    if (was->name != now.name || was->value != now.value) {
      out.push_back({kind::nameChange, now.controlId, 0});
    }
    if (was->state != now.state) out.push_back({kind::stateChange, now.controlId, 0});
    if (now.role != accessible_role::kList) continue;
    // With a different number of items, positions no longer match up, so one reorder event
    // replaces the comparison item by item. The selection is still checked below.
    if (was->children.size() != now.children.size()) {
      out.push_back({kind::reorder, now.controlId, 0});
    } else {
      for (size_t i = 0; i < now.children.size(); ++i) {
        const int child = static_cast<int>(i) + 1;
        if (was->children[i].name != now.children[i].name) {
          out.push_back({kind::nameChange, now.controlId, child});
        }
        // Selection and focus have events of their own.
        constexpr std::uint32_t kOwnEvents = st::kSelected | st::kFocused | st::kOffscreen;
        // Masking kOffscreen too keeps scrolling from raising a state event for the rows that move
        // in or out of view.
        if ((was->children[i].state & ~kOwnEvents) != (now.children[i].state & ~kOwnEvents)) {
          out.push_back({kind::stateChange, now.controlId, child});
        }
      }
    }
    auto selectedOf = [](const accessibleNode& list) {
      for (size_t i = 0; i < list.children.size(); ++i) {
        if (list.children[i].state & st::kSelected) return static_cast<int>(i) + 1;
      }
      return 0;
    };
    const int selectedNow = selectedOf(now);
    const bool focusedNow = (now.state & st::kFocused) != 0;
    // Moving the selection from the first item to the third gives 1 and 3, so child 3 is reported,
    // with a focus event as well if the list has the focus. A cleared selection gives 0 and raises
    // neither.
    if (selectedNow != 0 && selectedNow != selectedOf(*was)) {
      out.push_back({kind::selection, now.controlId, selectedNow});
      if (focusedNow) out.push_back({kind::focus, now.controlId, selectedNow});
    }
  }
  return out;
}

}  // namespace orvane
