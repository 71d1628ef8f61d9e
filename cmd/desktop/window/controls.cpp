/*
 * Holds the window's controls as one constant table and answers questions about it: lookup by id,
 * tab order and pixel rectangles. The rows are in logical units and controlPixels converts them at
 * a given scale, insetting edit fields in their painted frames. Tab order is derived from the row
 * order, with one correction for the create page. The table never changes, so the spans and
 * pointers handed out stay valid for the whole run.
 */
#include "window/controls.h"

#include <algorithm>
#include <array>

#include "window/messages.h"
#include "window/model.h"
#include "window/scale.h"

namespace orvane {

namespace {

namespace id = control_id;
namespace s = control_style;
namespace t = window_text;

// Low style bits mean different things per window class: 0x80 is horizontal auto-scroll on an edit
// field but "no prefix" on a static text. These two sets are therefore for BUTTON and EDIT rows
// only.
constexpr std::uint32_t kButton = s::kTabStop | s::kOwnerDraw;
constexpr std::uint32_t kEdit = s::kTabStop | s::kAutoHScroll;
// Each row marked as a field uses this as its height, because controlPixels takes the edit
// control's own height from a constant and the row describes the frame.
constexpr int kF = kFieldFrameHeight;
constexpr initialText kFixed = initialText::fixed;
// The password field stops short of its frame's right edge, where the show-password button sits.
constexpr int kPasswordFieldWidth = 360;

// Creation order is tab order. The edit fields' ids run from 201 to 208 in this order.
constexpr std::array<controlSpec, 36> kControls = {{
    {id::kUsername, "EDIT", pageGroup::login, "", initialText::savedUsername, 554, 319, 446, kF,
     kEdit, true},
    {id::kPassword, "EDIT", pageGroup::login, "", kFixed, 554, 410, 446, kF, kEdit | s::kPassword,
     true, kPasswordFieldWidth},
    {id::kShowPassword, "BUTTON", pageGroup::login, t::kShowPassword, kFixed, 936, 420, 54, 28,
     kButton, false},
    {id::kRemember, "BUTTON", pageGroup::login, t::kRemember, kFixed, 554, 477, 300, 26,
     s::kTabStop | s::kAutoCheckBox, false},
    {id::kSignIn, "BUTTON", pageGroup::login, t::kSignIn, kFixed, 554, 519, 446, 44, kButton,
     false},
    {id::kGatewaySettings, "BUTTON", pageGroup::login, t::kGatewaySettings, kFixed, 664, 686, 236,
     44, kButton, false},
    {id::kNavTunnels, "BUTTON", pageGroup::shell, t::kNavTunnels, kFixed, 20, 144, 172, 44, kButton,
     false},
    {id::kNavCreate, "BUTTON", pageGroup::shell, t::kNavCreate, kFixed, 20, 198, 172, 44, kButton,
     false},
    {id::kNavLogs, "BUTTON", pageGroup::shell, t::kNavLogs, kFixed, 20, 252, 172, 44, kButton,
     false},
    {id::kNavSettings, "BUTTON", pageGroup::shell, t::kNavSettings, kFixed, 20, 306, 172, 44,
     kButton, false},
    {id::kIdentity, "STATIC", pageGroup::shell, t::kNotSignedIn, kFixed, 24, 646, 164, 28,
     s::kStaticNoPrefix, false},
    {id::kSignOut, "BUTTON", pageGroup::shell, t::kSignOut, kFixed, 20, 686, 172, 44, kButton,
     false},
    {id::kCreate, "BUTTON", pageGroup::workspace, t::kCreateTunnel, kFixed, 790, 48, 156, 44,
     kButton, false},
    {id::kSync, "BUTTON", pageGroup::workspace, t::kSync, kFixed, 958, 48, 130, 44, kButton, false},
    {id::kList, "LISTBOX", pageGroup::workspace, "", kFixed, 252, 304, 828, 278,
     s::kVScroll | s::kTabStop | s::kListNoIntegralHeight | s::kListHasStrings |
         s::kListOwnerDrawFixed | s::kListNotify,
     false},
    {id::kStart, "BUTTON", pageGroup::workspace, t::kStart, kFixed, 244, 614, 112, 44, kButton,
     false},
    {id::kStop, "BUTTON", pageGroup::workspace, t::kStop, kFixed, 368, 614, 104, 44, kButton,
     false},
    {id::kCopyEndpoint, "BUTTON", pageGroup::workspace, t::kCopyEndpoint, kFixed, 484, 614, 152, 44,
     kButton, false},
    {id::kViewLog, "BUTTON", pageGroup::workspace, t::kViewLog, kFixed, 648, 614, 132, 44, kButton,
     false},
    {id::kToken, "BUTTON", pageGroup::workspace, t::kRevokeToken, kFixed, 792, 614, 150, 44,
     kButton, false},
    {id::kDelete, "BUTTON", pageGroup::workspace, t::kDeleteTunnel, kFixed, 954, 614, 134, 44,
     kButton, false},
    {id::kVoice, "BUTTON", pageGroup::workspace, t::kVoiceSettings, kFixed, 244, 666, 200, 44,
     kButton, false},
    {id::kName, "EDIT", pageGroup::create, "", kFixed, 272, 215, 760, kF, kEdit, true},
    {id::kProtocol, "BUTTON", pageGroup::create, t::kProtocolTCP, kFixed, 272, 320, 240, 48,
     kButton, false},
    {id::kHost, "EDIT", pageGroup::create, t::kDefaultHost, kFixed, 730, 320, 302, kF, kEdit, true},
    {id::kPort, "EDIT", pageGroup::create, t::kDefaultPort, kFixed, 540, 320, 164, kF, kEdit, true},
    {id::kLocalURL, "EDIT", pageGroup::create, t::kDefaultLocalURL, kFixed, 540, 320, 492, kF,
     kEdit, true},
    {id::kCreateAndSync, "BUTTON", pageGroup::create, t::kCreateAndSync, kFixed, 272, 556, 212, 44,
     kButton, false},
    {id::kBack, "BUTTON", pageGroup::create, t::kBack, kFixed, 496, 556, 132, 44, kButton, false},
    {id::kLogs, "EDIT", pageGroup::logs, t::kLogsHint, kFixed, 268, 210, 796, 402,
     s::kVScroll | s::kHScroll | s::kMultiLine | s::kAutoVScroll | s::kAutoHScroll | s::kReadOnly,
     false},
    {id::kOpenLogFolder, "BUTTON", pageGroup::logs, t::kOpenLogFolder, kFixed, 756, 160, 156, 44,
     kButton, false},
    {id::kRefreshLog, "BUTTON", pageGroup::logs, t::kRefreshLog, kFixed, 924, 160, 140, 44, kButton,
     false},
    {id::kServer, "EDIT", pageGroup::settings, "", initialText::currentServer, 272, 229, 760, kF,
     kEdit, true},
    {id::kWebBase, "EDIT", pageGroup::settings, "", initialText::currentWebBase, 272, 333, 760, kF,
     kEdit, true},
    {id::kSaveSettings, "BUTTON", pageGroup::settings, t::kSaveSettings, kFixed, 272, 556, 212, 44,
     kButton, false},
    {id::kStatus, "STATIC", pageGroup::common, t::kStarting, kFixed, 244, 712, 844, 36,
     s::kStaticNoPrefix, false},
}};

}  // namespace

std::span<const controlSpec> controlTable() { return kControls; }

// Built once, on the first call, and kept in static storage, so the returned span outlives the
// call. It holds each id of the table exactly once, since the correction only moves an id and
// never adds or drops one.
std::span<const int> tabOrder() {
  static const std::array<int, kControls.size()> order = [] {
    std::array<int, kControls.size()> ids{};
    for (size_t i = 0; i < kControls.size(); ++i) ids[i] = kControls[i].id;
    // The host field's id comes before the port field's and the local URL's (which takes the
    // place of both for http), but it stands right of them.
    auto host = std::find(ids.begin(), ids.end(), id::kHost);
    auto url = std::find(ids.begin(), ids.end(), id::kLocalURL);
    // Moves the host behind the other two: host 204, port 205, URL 206 becomes 205, 206, 204. This
    // relies on the three rows standing next to each other in the table, host first and URL last;
    // a row put between them would be shifted forward as well.
    std::rotate(host, host + 1, url + 1);
    return ids;
  }();
  return order;
}

// A plain search from the first row, so with a duplicate id the earlier row would win. The pointer
// leads into the table itself and must not be freed.
const controlSpec* findControl(int id) {
  for (const controlSpec& c : kControls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Each value is cut to a whole pixel on its own, so a right edge may fall a pixel short of the
// scaled one: at 0.8, x 554 and width 446 give 443 and 356, which ends at 799, not 800.
controlBounds pixelBounds(int x, int y, int width, int height, double scale) {
  return controlBounds{scaled(x, scale), scaled(y, scale), scaled(width, scale),
                       scaled(height, scale)};
}

// The insets are added before scaling, so they shrink and grow with the frame. The user name field
// at 0.8 has x (554 + 14) * 0.8 = 454.4, cut to 454, and width (446 - 28) * 0.8 = 334.4, cut to
// 334.
controlBounds controlPixels(const controlSpec& c, double scale) {
  if (c.field) {
    // An explicit width is the control's own and gets no inset taken off: the password field runs
    // from 568 to 928 and leaves room for the button that starts at 936.
    int width = c.fieldWidth != 0 ? c.fieldWidth : c.width - 2 * kFieldInsetX;
    return pixelBounds(c.x + kFieldInsetX, c.y + kFieldInsetY, width, kFieldControlHeight, scale);
  }
  return pixelBounds(c.x, c.y, c.width, c.height, scale);
}

}  // namespace orvane
