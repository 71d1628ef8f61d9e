#include "window/controls.h"

#include <array>

#include "window/messages.h"
#include "window/scale.h"

namespace orvane {

namespace {

namespace s = control_style;
namespace t = window_text;

constexpr std::uint32_t kButton = s::kTabStop | s::kOwnerDraw;
constexpr std::uint32_t kEdit = s::kTabStop | s::kAutoHScroll;
constexpr int kF = kFieldFrameHeight;
constexpr initialText kFixed = initialText::fixed;

// Creation order matters: edit ids are handed out in this order, and tab order follows it.
constexpr std::array<controlSpec, 35> kControls = {{
    {201, "EDIT", "login", "", initialText::savedUsername, 554, 319, 446, kF, kEdit, true},
    {202, "EDIT", "login", "", kFixed, 554, 410, 446, kF, kEdit | s::kPassword, true},
    {122, "BUTTON", "login", t::kShowPassword, kFixed, 936, 420, 54, 28, kButton, false},
    {112, "BUTTON", "login", t::kRemember, kFixed, 554, 477, 300, 26, s::kTabStop | s::kAutoCheckBox, false},
    {101, "BUTTON", "login", t::kSignIn, kFixed, 554, 519, 446, 44, kButton, false},
    {121, "BUTTON", "login", t::kGatewaySettings, kFixed, 664, 686, 236, 44, kButton, false},
    {116, "BUTTON", "shell", t::kNavTunnels, kFixed, 20, 144, 172, 44, kButton, false},
    {117, "BUTTON", "shell", t::kNavCreate, kFixed, 20, 198, 172, 44, kButton, false},
    {118, "BUTTON", "shell", t::kNavLogs, kFixed, 20, 252, 172, 44, kButton, false},
    {119, "BUTTON", "shell", t::kNavSettings, kFixed, 20, 306, 172, 44, kButton, false},
    {115, "STATIC", "shell", t::kNotSignedIn, kFixed, 24, 646, 164, 28, 0, false},
    {102, "BUTTON", "shell", t::kSignOut, kFixed, 20, 686, 172, 44, kButton, false},
    {120, "BUTTON", "workspace", t::kCreateTunnel, kFixed, 790, 48, 156, 44, kButton, false},
    {103, "BUTTON", "workspace", t::kSync, kFixed, 958, 48, 130, 44, kButton, false},
    {111, "LISTBOX", "workspace", "", kFixed, 252, 304, 828, 278,
     s::kVScroll | s::kTabStop | s::kListNoIntegralHeight | s::kListHasStrings | s::kListOwnerDrawFixed |
         s::kListNotify,
     false},
    {105, "BUTTON", "workspace", t::kStart, kFixed, 244, 614, 112, 44, kButton, false},
    {106, "BUTTON", "workspace", t::kStop, kFixed, 368, 614, 104, 44, kButton, false},
    {108, "BUTTON", "workspace", t::kCopyEndpoint, kFixed, 484, 614, 152, 44, kButton, false},
    {109, "BUTTON", "workspace", t::kViewLog, kFixed, 648, 614, 132, 44, kButton, false},
    {126, "BUTTON", "workspace", t::kRevokeToken, kFixed, 792, 614, 150, 44, kButton, false},
    {107, "BUTTON", "workspace", t::kDeleteTunnel, kFixed, 954, 614, 134, 44, kButton, false},
    {127, "BUTTON", "workspace", t::kVoiceSettings, kFixed, 244, 666, 200, 44, kButton, false},
    {203, "EDIT", "create", "", kFixed, 272, 215, 760, kF, kEdit, true},
    {125, "BUTTON", "create", t::kProtocolTCP, kFixed, 272, 320, 240, 48, kButton, false},
    {204, "EDIT", "create", t::kDefaultHost, kFixed, 730, 320, 302, kF, kEdit, true},
    {205, "EDIT", "create", t::kDefaultPort, kFixed, 540, 320, 164, kF, kEdit, true},
    {206, "EDIT", "create", t::kDefaultLocalURL, kFixed, 540, 320, 492, kF, kEdit, true},
    {104, "BUTTON", "create", t::kCreateAndSync, kFixed, 272, 556, 212, 44, kButton, false},
    {123, "BUTTON", "create", t::kBack, kFixed, 496, 556, 132, 44, kButton, false},
    {114, "EDIT", "logs", t::kLogsHint, kFixed, 268, 210, 796, 402,
     s::kVScroll | s::kMultiLine | s::kAutoVScroll | s::kAutoHScroll | s::kReadOnly, false},
    {124, "BUTTON", "logs", t::kRefreshLog, kFixed, 924, 160, 140, 44, kButton, false},
    {207, "EDIT", "settings", "", initialText::currentServer, 272, 229, 760, kF, kEdit, true},
    {208, "EDIT", "settings", "", initialText::currentWebBase, 272, 333, 760, kF, kEdit, true},
    {110, "BUTTON", "settings", t::kSaveSettings, kFixed, 272, 556, 212, 44, kButton, false},
    {113, "STATIC", "common", t::kStarting, kFixed, 244, 712, 844, 36, 0, false},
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
  return controlBounds{scaled(x, scale), scaled(y, scale), scaled(width, scale), scaled(height, scale)};
}

controlBounds controlPixels(const controlSpec& c, double scale) {
  if (c.field) {
    return pixelBounds(c.x + kFieldInsetX, c.y + kFieldInsetY, c.width - 2 * kFieldInsetX,
                       kFieldControlHeight, scale);
  }
  return pixelBounds(c.x, c.y, c.width, c.height, scale);
}

}  // namespace orvane
