#include "window/controls.h"

#include <array>

#include "window/messages.h"
#include "window/model.h"
#include "window/scale.h"

namespace orvane {

namespace {

namespace id = control_id;
namespace pg = page_name;
namespace s = control_style;
namespace t = window_text;

constexpr std::uint32_t kButton = s::kTabStop | s::kOwnerDraw;
constexpr std::uint32_t kEdit = s::kTabStop | s::kAutoHScroll;
constexpr int kF = kFieldFrameHeight;
constexpr initialText kFixed = initialText::fixed;
// The password field stops short of its frame's right edge, where the show-password button sits.
constexpr int kPasswordFieldWidth = 360;

// Creation order is tab order. The edit fields' ids run from 201 to 208 in this order.
constexpr std::array<controlSpec, 35> kControls = {{
    {id::kUsername, "EDIT", pg::kLogin, "", initialText::savedUsername, 554, 319, 446, kF, kEdit,
     true},
    {id::kPassword, "EDIT", pg::kLogin, "", kFixed, 554, 410, 446, kF, kEdit | s::kPassword, true,
     kPasswordFieldWidth},
    {id::kShowPassword, "BUTTON", pg::kLogin, t::kShowPassword, kFixed, 936, 420, 54, 28, kButton,
     false},
    {id::kRemember, "BUTTON", pg::kLogin, t::kRemember, kFixed, 554, 477, 300, 26,
     s::kTabStop | s::kAutoCheckBox, false},
    {id::kSignIn, "BUTTON", pg::kLogin, t::kSignIn, kFixed, 554, 519, 446, 44, kButton, false},
    {id::kGatewaySettings, "BUTTON", pg::kLogin, t::kGatewaySettings, kFixed, 664, 686, 236, 44,
     kButton, false},
    {id::kNavTunnels, "BUTTON", pg::kShell, t::kNavTunnels, kFixed, 20, 144, 172, 44, kButton,
     false},
    {id::kNavCreate, "BUTTON", pg::kShell, t::kNavCreate, kFixed, 20, 198, 172, 44, kButton, false},
    {id::kNavLogs, "BUTTON", pg::kShell, t::kNavLogs, kFixed, 20, 252, 172, 44, kButton, false},
    {id::kNavSettings, "BUTTON", pg::kShell, t::kNavSettings, kFixed, 20, 306, 172, 44, kButton,
     false},
    {id::kIdentity, "STATIC", pg::kShell, t::kNotSignedIn, kFixed, 24, 646, 164, 28,
     s::kStaticNoPrefix, false},
    {id::kSignOut, "BUTTON", pg::kShell, t::kSignOut, kFixed, 20, 686, 172, 44, kButton, false},
    {id::kCreate, "BUTTON", pg::kWorkspace, t::kCreateTunnel, kFixed, 790, 48, 156, 44, kButton,
     false},
    {id::kSync, "BUTTON", pg::kWorkspace, t::kSync, kFixed, 958, 48, 130, 44, kButton, false},
    {id::kList, "LISTBOX", pg::kWorkspace, "", kFixed, 252, 304, 828, 278,
     s::kVScroll | s::kTabStop | s::kListNoIntegralHeight | s::kListHasStrings |
         s::kListOwnerDrawFixed | s::kListNotify,
     false},
    {id::kStart, "BUTTON", pg::kWorkspace, t::kStart, kFixed, 244, 614, 112, 44, kButton, false},
    {id::kStop, "BUTTON", pg::kWorkspace, t::kStop, kFixed, 368, 614, 104, 44, kButton, false},
    {id::kCopyEndpoint, "BUTTON", pg::kWorkspace, t::kCopyEndpoint, kFixed, 484, 614, 152, 44,
     kButton, false},
    {id::kViewLog, "BUTTON", pg::kWorkspace, t::kViewLog, kFixed, 648, 614, 132, 44, kButton,
     false},
    {id::kToken, "BUTTON", pg::kWorkspace, t::kRevokeToken, kFixed, 792, 614, 150, 44, kButton,
     false},
    {id::kDelete, "BUTTON", pg::kWorkspace, t::kDeleteTunnel, kFixed, 954, 614, 134, 44, kButton,
     false},
    {id::kVoice, "BUTTON", pg::kWorkspace, t::kVoiceSettings, kFixed, 244, 666, 200, 44, kButton,
     false},
    {id::kName, "EDIT", pg::kCreate, "", kFixed, 272, 215, 760, kF, kEdit, true},
    {id::kProtocol, "BUTTON", pg::kCreate, t::kProtocolTCP, kFixed, 272, 320, 240, 48, kButton,
     false},
    {id::kHost, "EDIT", pg::kCreate, t::kDefaultHost, kFixed, 730, 320, 302, kF, kEdit, true},
    {id::kPort, "EDIT", pg::kCreate, t::kDefaultPort, kFixed, 540, 320, 164, kF, kEdit, true},
    {id::kLocalURL, "EDIT", pg::kCreate, t::kDefaultLocalURL, kFixed, 540, 320, 492, kF, kEdit,
     true},
    {id::kCreateAndSync, "BUTTON", pg::kCreate, t::kCreateAndSync, kFixed, 272, 556, 212, 44,
     kButton, false},
    {id::kBack, "BUTTON", pg::kCreate, t::kBack, kFixed, 496, 556, 132, 44, kButton, false},
    {id::kLogs, "EDIT", pg::kLogs, t::kLogsHint, kFixed, 268, 210, 796, 402,
     s::kVScroll | s::kHScroll | s::kMultiLine | s::kAutoVScroll | s::kAutoHScroll | s::kReadOnly,
     false},
    {id::kRefreshLog, "BUTTON", pg::kLogs, t::kRefreshLog, kFixed, 924, 160, 140, 44, kButton,
     false},
    {id::kServer, "EDIT", pg::kSettings, "", initialText::currentServer, 272, 229, 760, kF, kEdit,
     true},
    {id::kWebBase, "EDIT", pg::kSettings, "", initialText::currentWebBase, 272, 333, 760, kF, kEdit,
     true},
    {id::kSaveSettings, "BUTTON", pg::kSettings, t::kSaveSettings, kFixed, 272, 556, 212, 44,
     kButton, false},
    {id::kStatus, "STATIC", pg::kCommon, t::kStarting, kFixed, 244, 712, 844, 36,
     s::kStaticNoPrefix, false},
}};

}  // namespace

std::span<const controlSpec> controlTable() { return kControls; }

const controlSpec* findControl(int id) {
  for (const controlSpec& c : kControls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

controlBounds pixelBounds(int x, int y, int width, int height, double scale) {
  return controlBounds{scaled(x, scale), scaled(y, scale), scaled(width, scale),
                       scaled(height, scale)};
}

controlBounds controlPixels(const controlSpec& c, double scale) {
  if (c.field) {
    int width = c.fieldWidth != 0 ? c.fieldWidth : c.width - 2 * kFieldInsetX;
    return pixelBounds(c.x + kFieldInsetX, c.y + kFieldInsetY, width, kFieldControlHeight, scale);
  }
  return pixelBounds(c.x, c.y, c.width, c.height, scale);
}

}  // namespace orvane
