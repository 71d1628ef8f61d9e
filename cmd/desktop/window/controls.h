// The window's 35 child controls as data, in creation order: id, class, page group, initial
// text, logical rectangle and style. The Win32 host creates them from this table; the page and
// enable rules read it. Plain data, no platform calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "window/page.h"

namespace orvane {

// Window and control styles (the platform's values, checked against <windows.h> in
// win32/win32_constants.cpp), besides WS_CHILD | WS_VISIBLE, which every control gets at
// creation.
namespace control_style {
inline constexpr std::uint32_t kChild = 0x40000000;
inline constexpr std::uint32_t kVisible = 0x10000000;
inline constexpr std::uint32_t kTabStop = 0x00010000;
inline constexpr std::uint32_t kVScroll = 0x00200000;
inline constexpr std::uint32_t kHScroll = 0x00100000;
inline constexpr std::uint32_t kAutoCheckBox = 0x3;
inline constexpr std::uint32_t kOwnerDraw = 0xB;
inline constexpr std::uint32_t kButtonType = 0xF;  // the bits that hold a button's kind
inline constexpr std::uint32_t kMultiLine = 0x4;
inline constexpr std::uint32_t kPassword = 0x20;
inline constexpr std::uint32_t kAutoVScroll = 0x40;
inline constexpr std::uint32_t kAutoHScroll = 0x80;
inline constexpr std::uint32_t kReadOnly = 0x800;
inline constexpr std::uint32_t kStaticNoPrefix = 0x80;  // "&" shown as written
inline constexpr std::uint32_t kListNotify = 0x1;
inline constexpr std::uint32_t kListOwnerDrawFixed = 0x10;
inline constexpr std::uint32_t kListHasStrings = 0x40;
inline constexpr std::uint32_t kListNoIntegralHeight = 0x100;
}  // namespace control_style

// Control ids, by the names the window code uses for them.
namespace control_id {
inline constexpr int kSignIn = 101;
inline constexpr int kSignOut = 102;
inline constexpr int kSync = 103;
inline constexpr int kCreateAndSync = 104;
inline constexpr int kStart = 105;
inline constexpr int kStop = 106;
inline constexpr int kDelete = 107;
inline constexpr int kCopyEndpoint = 108;
inline constexpr int kViewLog = 109;
inline constexpr int kSaveSettings = 110;
inline constexpr int kList = 111;
inline constexpr int kRemember = 112;
inline constexpr int kStatus = 113;
inline constexpr int kLogs = 114;
inline constexpr int kIdentity = 115;
inline constexpr int kNavTunnels = 116;
inline constexpr int kNavCreate = 117;
inline constexpr int kNavLogs = 118;
inline constexpr int kNavSettings = 119;
inline constexpr int kCreate = 120;
inline constexpr int kGatewaySettings = 121;
inline constexpr int kShowPassword = 122;
inline constexpr int kBack = 123;
inline constexpr int kRefreshLog = 124;
inline constexpr int kProtocol = 125;
inline constexpr int kToken = 126;
inline constexpr int kVoice = 127;
inline constexpr int kOpenLogFolder = 128;
inline constexpr int kUsername = 201;
inline constexpr int kPassword = 202;
inline constexpr int kName = 203;
inline constexpr int kHost = 204;
inline constexpr int kPort = 205;
inline constexpr int kLocalURL = 206;
inline constexpr int kServer = 207;
inline constexpr int kWebBase = 208;
}  // namespace control_id

// Where a control's initial text comes from: the table, or the configuration at creation.
enum class initialText { fixed, savedUsername, currentServer, currentWebBase };

// An edit field sits inset in a frame 48 logical units high that the scene paints.
inline constexpr int kFieldFrameHeight = 48;
inline constexpr int kFieldInsetX = 14;
inline constexpr int kFieldInsetY = 13;
inline constexpr int kFieldControlHeight = 25;

// One row of the control table. The Win32 host creates every control from its row, with the
// row's id as the control id.
struct controlSpec {
  int id;                      // a control_id constant
  std::string_view className;  // "EDIT", "BUTTON", "STATIC" or "LISTBOX"
  pageGroup group;             // a page's own, the navigation column or common to all
  std::string_view text;       // used when `source` is fixed
  initialText source;
  // Logical rectangle; for an edit field (`field`) this is its frame, 48 high.
  int x, y, width, height;
  std::uint32_t style;  // without WS_CHILD | WS_VISIBLE
  bool field;           // an edit field inset in a frame that the scene paints
  // An edit field's own logical width when it is narrower than its frame minus the insets;
  // 0 for every other row.
  int fieldWidth = 0;
};

// The controls in creation order. Edit fields have the ids 201 to 208 in that order.
std::span<const controlSpec> controlTable();

// The control with this id, or nullptr.
const controlSpec* findControl(int id);

// Every control's id in tab order: the table's, except where a page shows its controls in
// another order than the ids run (the create page's port field and local URL stand left of the
// host field).
// Within a page group, the tab stops follow the rows top to bottom, each left to right.
std::span<const int> tabOrder();

// Position and size of a control in pixels, as CreateWindowExW and MoveWindow take them.
struct controlBounds {
  std::int32_t x = 0, y = 0, width = 0, height = 0;

  bool operator==(const controlBounds&) const = default;
};

// Logical x, y, width and height each truncated after scaling, for the control itself: an edit
// field is inset in its frame at (x + 14, y + 13), width `fieldWidth` or else width − 28,
// height 25.
controlBounds controlPixels(const controlSpec& c, double scale);
// The same rule for any logical rectangle (later moves, such as the status line's).
controlBounds pixelBounds(int x, int y, int width, int height, double scale);

// The style handed to CreateWindowExW: the table's style plus WS_CHILD | WS_VISIBLE.
constexpr std::uint32_t createStyle(const controlSpec& c) {
  return c.style | control_style::kChild | control_style::kVisible;
}

}  // namespace orvane
