/*
 * Turns a window model into ordered lists of drawing operations, where a later operation covers an
 * earlier one. A whole window starts from the page background, takes the login or workspace scene
 * on top and ends with the frames of the edit fields. Buttons and list rows take a second path
 * through drawItem, which works in the pixel rectangle it is handed instead of scene coordinates.
 * Both paths name palette colours first and recolour the finished list at the end when the model
 * carries a high contrast scheme. The helpers share no state beyond the list they append to and
 * the model, which they just read.
 */
#include "window/scenes.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "base/strings.h"
#include "state/validate.h"
#include "window/controls.h"
#include "window/messages.h"
#include "window/tray.h"

namespace orvane {

namespace {

namespace p = palette;
namespace t = window_text;

// Scene tables give rectangles as logical (left, top, right, bottom); each edge is scaled on its
// own.
nativeRect sceneRect(int left, int top, int right, int bottom, double scale) {
  // Two shapes that share a logical edge meet on the same pixel this way. At scale 640/780 the
  // edges 514 and 1040 become 421 and 853, which are 432 pixels apart, while 526 × 640/780 is
  // 431.6.
  return nativeRect{scaled(left, scale), scaled(top, scale), scaled(right, scale),
                    scaled(bottom, scale)};
}

// Short forms for the rows of the scene tables, all in logical (left, top, right, bottom).
void fillAt(drawList& d, int l, int t, int r, int b, std::uint32_t colour) {
  d.fill(sceneRect(l, t, r, b, d.scale()), colour);
}

void boxAt(drawList& d, int l, int t, int r, int b, std::uint32_t fill, std::uint32_t border,
           int corner) {
  // The corner is passed in logical units although the rectangle is already in pixels; the list
  // scales it, so 22 becomes 18 at scale 640/780.
  d.box(sceneRect(l, t, r, b, d.scale()), fill, border, corner);
}

void lineAt(drawList& d, int l, int t, int r, int b, std::string_view text, std::uint32_t colour,
            fontRole font) {
  // lineText is handed logical left, top, width and height, unlike fill, box and text, so right
  // and bottom turn into sizes here and nothing is scaled beforehand.
  d.lineText(l, t, r - l, b - t, std::string(text), colour, font);
}

void textAt(drawList& d, int l, int t, int r, int b, std::string_view text, std::uint32_t colour,
            fontRole font, std::uint32_t format) {
  // For text that needs a format of its own, such as wrapping or centring; rows drawn through
  // lineAt come out as a single line.
  d.text(sceneRect(l, t, r, b, d.scale()), std::string(text), colour, font, format);
}

// Looks at the local run alone, not at the gateway's Status word. A tunnel without a RunState, or
// one that is still starting, does not count; has_value has to be tested before the state is read.
bool isRunning(const nativeTunnel& tunnel) {
  return tunnel.RunState.has_value() && tunnel.RunState->Status == runState::running;
}

// ---- Workspace scene --------------------------------------------------------------------------

struct engineLine {
  // A view owns nothing, so whatever it is set from must outlive the struct; engineState fills it
  // from the window_text constants.
  std::string_view text;
  std::uint32_t colour;
};

// A reported error wins over readiness: the user has to look at it either way.
engineLine engineState(const nativeState& s) {
  if (!s.EngineError.empty()) return {t::kEngineFailed, p::kAlertOnDark};
  if (s.EngineReady) return {t::kEngineReady, p::kMint};
  return {t::kEnginePreparing, p::kSoftTextOnDark};
}

struct pageHeading {
  std::string_view title;
  std::string_view subtitle;
};

pageHeading headingOf(windowPage page) {
  // There is no default label, so a compiler that checks enum switches can point at a new page
  // without a case. Until it has one, such a page gets the workspace heading below, as login does.
  switch (page) {
    case windowPage::logs:
      return {t::kLogsTitle, t::kLogsSubtitle};
    case windowPage::create:
      return {t::kCreateTitle, t::kCreateSubtitle};
    case windowPage::settings:
      return {t::kGatewaySettings, t::kSettingsSubtitle};
    case windowPage::workspace:
    case windowPage::login:
      break;
  }
  return {t::kWorkspaceTitle, t::kWorkspaceSubtitle};
}

// Appends 13 operations on whichever page it is called for. The tests find lines by position
// (engine state at 8, title at 11, subtitle at 12, the page body from 13), so adding or reordering
// a call here shifts those indices.
void sidebarAndHeader(drawList& d, const windowModel& m) {
  // The dark panel has to come first, because the badge, the captions and the engine box are
  // painted on top of it.
  fillAt(d, 0, 0, 212, 780, p::kDarkPanel);
  boxAt(d, 24, 28, 66, 70, p::kMint, p::kMint, 12);
  lineAt(d, 32, 38, 66, 62, t::kBadge, p::kDarkPanel, fontRole::strong);
  lineAt(d, 78, 28, 198, 51, t::kSidebarBrand, p::kWhite, fontRole::strong);
  lineAt(d, 78, 54, 196, 76, t::kSidebarBrandLine, p::kSoftTextOnDark, fontRole::small);
  lineAt(d, 24, 110, 194, 132, t::kSidebarSection, p::kSoftTextOnDark, fontRole::caption);
  boxAt(d, 20, 506, 192, 594, p::kDarkPanel, p::kPanelLine, 12);
  lineAt(d, 36, 522, 172, 544, t::kEngineCaption, p::kSoftTextOnDark, fontRole::caption);
  engineLine engine = engineState(m.state);
  lineAt(d, 36, 550, 172, 574, engine.text, engine.colour, fontRole::small);
  lineAt(d, 24, 620, 194, 640, t::kAccountCaption, p::kSoftTextOnDark, fontRole::caption);
  lineAt(d, 244, 24, 1064, 44, t::kBreadcrumb, p::kMuted, fontRole::caption);
  pageHeading heading = headingOf(m.page);
  lineAt(d, 244, 52, 784, 96, heading.title, p::kInk, fontRole::heading);
  lineAt(d, 244, 100, 1088, 124, heading.subtitle, p::kMuted, fontRole::body);
}

void workspaceBody(drawList& d, const windowModel& m) {
  const std::vector<nativeTunnel>& tunnels = m.state.Tunnels;
  int online = 0;
  int running = 0;
  for (const nativeTunnel& tunnel : tunnels) {
    // Compares the gateway's exact word, so "Active" is not counted. The two counters are
    // independent: one tunnel can raise both, and a revoked token still counts as online here even
    // though its pill says otherwise.
    if (tunnel.Status == "active") ++online;
    if (isRunning(tunnel)) ++running;
  }
  const int total = static_cast<int>(tunnels.size());

  struct card {
    std::string_view label;
    int count;
  };
  const card cards[] = {
      {t::kCardTotal, total}, {t::kCardOnline, online}, {t::kCardRunning, running}};
  // The bound repeats the number of rows in cards, so the two change together.
  for (int i = 0; i < 3; ++i) {
    // Cards are 268 wide with a gap of 20: the left edges fall at 244, 532 and 820, and the last
    // right edge, 512 + 576 = 1088, lines up with the list panel below.
    const int dx = 288 * i;
    boxAt(d, 244 + dx, 142, 512 + dx, 228, p::kWhite, p::kBorder, 14);
    lineAt(d, 264 + dx, 158, 488 + dx, 178, cards[i].label, p::kMuted, fontRole::caption);
    lineAt(d, 264 + dx, 181, 488 + dx, 217, std::to_string(cards[i].count), p::kInk,
           fontRole::number);
  }

  boxAt(d, 244, 252, 1088, 590, p::kWhite, p::kBorder, 16);
  lineAt(d, 266, 270, 834, 292, t::kListCaption, p::kMuted, fontRole::caption);
  // fmt::runtime turns off the compile-time check of the format string, so a placeholder in
  // kTunnelCount that does not suit an int would throw format_error during painting.
  lineAt(d, 950, 270, 1066, 292, fmt::format(fmt::runtime(t::kTunnelCount), total), p::kMuted,
         fontRole::small);

  // The list box is hidden while empty; this message takes its place.
  if (tunnels.empty()) {
    boxAt(d, 632, 348, 696, 402, p::kAccentTint, p::kAccentTint, 14);
    lineAt(d, 646, 360, 692, 388, t::kEmptyBadge, p::kAccent, fontRole::strong);
    textAt(d, 384, 425, 950, 461, t::kEmptyTitle, p::kInk, fontRole::strong,
           text_format::kCentredLine);
    // The hint may break over several lines within its 58 units of height, so it takes the
    // wrapping format while the title above stays on one line.
    textAt(d, 384, 464, 950, 522, t::kEmptyHint, p::kMuted, fontRole::body,
           text_format::kCentredWrap);
  }
}

void createBody(drawList& d, const windowModel& m) {
  const bool http = m.selectedProtocol == tunnelProtocol::http;
  boxAt(d, 244, 142, 1088, 662, p::kWhite, p::kBorder, 16);
  lineAt(d, 272, 183, 1032, 205, t::kNameLabel, p::kInk, fontRole::small);
  lineAt(d, 272, 291, 512, 313, t::kProtocolLabel, p::kInk, fontRole::small);
  // The labels follow the same split as frameShown: one URL field for http, a port and a host for
  // the other protocols. A change to one without the other leaves a label without its frame.
  if (http) {
    lineAt(d, 540, 291, 1032, 313, t::kLocalURLLabel, p::kInk, fontRole::small);
  } else {
    lineAt(d, 540, 291, 704, 313, t::kLocalPortLabel, p::kInk, fontRole::small);
    lineAt(d, 730, 291, 1032, 313, t::kLocalHostLabel, p::kInk, fontRole::small);
  }
  boxAt(d, 272, 410, 1032, 506, p::kAccentTint, p::kAccentTint, 12);
  lineAt(d, 292, 428, 996, 452, t::kTokenHintTitle, p::kAccent, fontRole::strong);
  textAt(d, 292, 458, 996, 496, t::kTokenHint, p::kMuted, fontRole::small, text_format::kWrap);
  // The voice box is taller and covers the token hint completely.
  if (m.selectedProtocol == tunnelProtocol::udp) {
    // Shares left, top and right with the token hint's box and ends at 540 instead of 506. The
    // cover works because this box is painted later and contains the whole hint, so both boxes
    // must move together.
    boxAt(d, 272, 410, 1032, 540, p::kAccentTint, p::kAccentTint, 12);
    lineAt(d, 292, 420, 996, 444, t::kVoiceHintTitle, p::kAccent, fontRole::strong);
    textAt(d, 292, 448, 996, 532, t::kVoiceHint, p::kMuted, fontRole::small, text_format::kWrap);
  }
}

void logsBody(drawList& d, const windowModel& m) {
  // cellColour returns this same panel colour for the refresh and open-folder buttons; with
  // different values their rounded corners would show a patch of the wrong colour.
  boxAt(d, 244, 142, 1088, 662, p::kLogPanel, p::kLogPanel, 16);
  // Null when the index is −1 or past the tunnels, and the title then says that nothing is
  // selected. Otherwise a udp tunnel named "voice" gives "voice / UDP".
  const nativeTunnel* tunnel = selected(m);
  std::string title = tunnel == nullptr ? std::string(t::kNoTunnelSelected)
                                        : tunnel->Name + std::string(t::kTunnelProtocolJoin) +
                                              toUpperASCII(protocolWord(tunnel->Protocol));
  lineAt(d, 268, 165, 884, 193, title, p::kLogText, fontRole::strong);
  lineAt(d, 268, 634, 1048, 654, t::kLogsSaved, p::kSoftTextOnDark, fontRole::small);
}

// Takes no model because nothing in this body depends on it; the frames around the page's two
// fields are added later by paintScene.
void settingsBody(drawList& d) {
  boxAt(d, 244, 142, 1088, 662, p::kWhite, p::kBorder, 16);
  lineAt(d, 272, 199, 1032, 221, t::kServerLabel, p::kInk, fontRole::small);
  lineAt(d, 272, 303, 1032, 325, t::kWebBaseLabel, p::kInk, fontRole::small);
  boxAt(d, 272, 410, 1032, 506, p::kAccentTint, p::kAccentTint, 12);
  lineAt(d, 292, 428, 996, 452, t::kSettingsHintTitle, p::kAccent, fontRole::strong);
  textAt(d, 292, 458, 996, 498, t::kSettingsHint, p::kMuted, fontRole::small, text_format::kWrap);
}

// ---- Field frames -----------------------------------------------------------------------------

bool frameShown(const windowModel& m, const controlSpec& c) {
  // A field of another page gets no frame, even while it holds the keyboard focus.
  if (c.group != groupOf(m.page)) return false;
  const bool http = m.selectedProtocol == tunnelProtocol::http;
  // The URL frame and the host and port frames exclude each other, in step with the labels of
  // createBody. For tcp or udp the create page therefore shows three frames: name, host and port.
  if (c.id == control_id::kLocalURL) return http;
  if (c.id == control_id::kHost || c.id == control_id::kPort) return !http;
  return true;
}

// ---- Owner-drawn buttons ----------------------------------------------------------------------

bool isSidebarEntry(int id) {
  // A range test, so the sidebar ids must stay consecutive (116 to 119 in the tests). An unrelated
  // id placed between them would be drawn as a menu row.
  return id >= control_id::kNavTunnels && id <= control_id::kNavSettings;
}

// The page a sidebar entry leads to.
windowPage entryPage(int id) {
  switch (id) {
    case control_id::kNavTunnels:
      return windowPage::workspace;
    case control_id::kNavCreate:
      return windowPage::create;
    case control_id::kNavLogs:
      return windowPage::logs;
    // Catches kNavSettings but also any id outside the sidebar, so callers test isSidebarEntry
    // first, as baseColours and drawItem do.
    default:
      return windowPage::settings;
  }
}

// What lies around the button's rounded box: the surface it sits on.
std::uint32_t cellColour(int id) {
  if (id == control_id::kSignOut || isSidebarEntry(id)) return p::kDarkPanel;
  if (id == control_id::kRefreshLog || id == control_id::kOpenLogFolder) return p::kLogPanel;
  // The login group as a whole is not white: the gateway link lies on the page background, outside
  // the card. The sign-in and show-password buttons on the card are therefore named one by one.
  if (id == control_id::kSignIn) return p::kWhite;
  // Gives null for an id that is not in the control table; such a button ends up on the page
  // background.
  const controlSpec* c = findControl(id);
  const bool whitePage =
      c != nullptr && (c->group == pageGroup::create || c->group == pageGroup::settings);
  if (whitePage || id == control_id::kShowPassword) {
    return p::kWhite;
  }
  return p::kPageBackground;
}

// A border equal to the fill leaves the button without a visible outline.
struct buttonColours {
  std::uint32_t fill;
  std::uint32_t border;
  std::uint32_t text;
};

// The colours of a button at rest. drawButton replaces some or all of them for the disabled and
// pressed states, so no state is looked at here.
buttonColours baseColours(const windowModel& m, int id) {
  constexpr buttonColours kPrimary{p::kAccent, p::kAccent, p::kWhite};
  constexpr buttonColours kDanger{p::kDangerTint, p::kDangerTint, p::kDangerText};
  // A revoked token is mended by this button ("Cấp token mới"), so it is the primary action then.
  if (id == control_id::kToken) {
    const nativeTunnel* tunnel = selected(m);
    // With no tunnel selected the pointer is null and the button keeps the danger colours.
    return tunnel != nullptr && tunnel->TokenRevoked ? kPrimary : kDanger;
  }
  switch (id) {
    case control_id::kDelete:
      return kDanger;
    case control_id::kSignIn:
    case control_id::kCreateAndSync:
    case control_id::kStart:
    case control_id::kSaveSettings:
    case control_id::kCreate:
      return kPrimary;
    // Sign-out, the gateway link and the show-password link repeat their own cellColour as fill
    // and border, so just the text stands out. Change the two functions together, or a box appears
    // around the text.
    case control_id::kSignOut:
      return {p::kDarkPanel, p::kDarkPanel, p::kAlertOnDark};
    case control_id::kGatewaySettings:
      return {p::kPageBackground, p::kPageBackground, p::kMuted};
    case control_id::kShowPassword:
      return {p::kWhite, p::kWhite, p::kMuted};
    default:
      break;
  }
  if (isSidebarEntry(id)) {
    // The entry of the page being shown gets a lighter box and white text; the others blend into
    // the sidebar.
    if (m.page == entryPage(id)) return {p::kPanelLine, p::kPanelLine, p::kWhite};
    return {p::kDarkPanel, p::kDarkPanel, p::kSoftTextOnDark};
  }
  return {p::kWhite, p::kBorder, p::kInk};
}

drawList drawButton(const windowModel& m, const ownerDrawItem& item) {
  drawList d(m.scale);
  const int id = item.ctlID;
  const nativeRect& r = item.rect;
  // The whole cell is filled first, because the rounded box leaves the four corners of the
  // rectangle uncovered.
  d.fill(r, cellColour(id));

  buttonColours c = baseColours(m, id);
  // Disabled is tested before pressed, so a button with both states looks disabled. Sign-out does
  // not count as a sidebar entry here and takes the light disabled set.
  if (item.itemState & item_state::kDisabled) {
    c = isSidebarEntry(id) ? buttonColours{p::kDarkPanel, p::kDarkPanel, p::kDisabledOnDark}
                           : buttonColours{p::kPageBackground, p::kBorder, p::kDisabledGrey};
  } else if (item.itemState & item_state::kSelected) {
    // The border is kept, so a pressed primary button still has its accent outline around the pale
    // fill.
    c.fill = p::kAccentTint;
    c.text = p::kAccent;
  }
  d.box(r, c.fill, c.border, 10);

  // Sidebar entries, sign-out and the protocol chooser read as menu rows: left aligned, indented.
  const bool leftAligned =
      isSidebarEntry(id) || id == control_id::kSignOut || id == control_id::kProtocol;
  nativeRect label = r;
  // Just the left edge moves in, by 16 units or 13 pixels at scale 640/780. A centred label keeps
  // the full rectangle so that it stays in the middle.
  if (leftAligned) label.Left += scaled(16, m.scale);
  d.text(label, item.caption, c.text, fontRole::strong,
         leftAligned ? text_format::kLeftLineCentred : text_format::kCentred);

  if (id == control_id::kProtocol) {
    // A small "v" near the right edge; its 4 × 2 pixel legs do not scale.
    const std::int32_t cx = r.Right - scaled(20, m.scale);
    // Integer division drops the half pixel: a button from 10 to 59 gives 69 / 2 = 34. With its
    // right edge at 245 and scale 1 the points are (221, 32), (225, 36) and (229, 32).
    const std::int32_t cy = (r.Top + r.Bottom) / 2;
    d.polyline({{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}}, p::kMuted);
  }

  // Around the whole label, inside the button: a rectangle inset from the label area would run
  // through the text of a menu row, which starts 16 units in.
  if (item.itemState & item_state::kFocus) {
    // The inset is 4 pixels at any scale, so a 172 × 44 button gets (4, 4, 168, 40). It is
    // appended last, over the box, the label and the chevron.
    d.focusRect({r.Left + 4, r.Top + 4, r.Right - 4, r.Bottom - 4});
  }
  return d;
}

// ---- Tunnel list items ------------------------------------------------------------------------

struct pill {
  std::string_view text;
  std::uint32_t fill;
  std::uint32_t colour;
};

// The first match wins, and the trouble states stand before the good ones: a disabled tunnel that
// is also revoked, active and running reads as disabled. tunnelStatusText takes its words from
// here, so a new order changes that text as well.
pill pillOf(const nativeTunnel& tunnel) {
  if (tunnel.disabled()) return {t::kPillDisabled, p::kDangerTint, p::kDangerText};
  if (tunnel.TokenRevoked) return {t::kPillRevoked, p::kDangerTint, p::kDangerText};
  // Counts just while there is a live run. After a run that ended in error, an old negative answer
  // from the local service no longer hides the online pill.
  if (localServiceDown(tunnel)) return {t::kPillLocalDown, p::kDangerTint, p::kDangerText};
  if (tunnel.Status == "active") return {t::kPillOnline, p::kPositiveTint, p::kPositive};
  if (isRunning(tunnel)) return {t::kPillRunning, p::kPositiveTint, p::kPositive};
  // A run that is still starting lands here too, unless its local service is down.
  return {t::kPillIdle, p::kNeutralTint, p::kMuted};
}

// A real row yields nine operations, and the tests read the pill at 5 and 6 and the local line at
// 7, so keep the order when adding one.
drawList drawTunnel(const windowModel& m, const ownerDrawItem& item) {
  drawList d(m.scale);
  // An empty list still asks to draw its focus item, index −1 (0xFFFFFFFF): past the end.
  if (item.itemID >= m.state.Tunnels.size()) return d;
  const nativeTunnel& tunnel = m.state.Tunnels[item.itemID];
  const double scale = m.scale;
  const nativeRect& r = item.rect;
  const std::int32_t L = r.Left;
  const std::int32_t T = r.Top;
  auto o = [scale](double v) { return scaled(v, scale); };
  // The item's width in logical units: the pill and the local endpoint hang from the right edge.
  const double W = std::trunc(static_cast<double>(r.Right - r.Left) / scale);

  d.fill(r, (item.itemState & item_state::kSelected) ? p::kAccentTint : p::kWhite);
  // Offsets are scaled first and then added to the row's pixel origin, so a row further down the
  // list is laid out exactly like the first.
  const nativeRect badge{L + o(16), T + o(21), L + o(74), T + o(51)};
  d.box(badge, p::kBadgeTint, p::kBadgeTint, 8);
  d.text(badge, toUpperASCII(protocolWord(tunnel.Protocol)), p::kAccent, fontRole::caption,
         text_format::kCentred);
  d.text({L + o(92), T + o(13), L + o(602), T + o(41)}, tunnel.Name, p::kInk, fontRole::strong,
         text_format::kSingleLine);
  // Until a public host is known, a placeholder text stands in its line.
  d.text({L + o(92), T + o(43), L + o(664), T + o(67)},
         tunnel.PublicHost.empty() ? std::string(t::kEndpointPending) : tunnel.PublicHost,
         p::kMuted, fontRole::mono, text_format::kSingleLine);
  const pill status = pillOf(tunnel);
  // Hangs from the right edge: in a row 828 pixels wide at scale 1, the pill spans 686 to 810.
  const nativeRect pillRect{L + o(W - 142), T + o(17), L + o(W - 18), T + o(43)};
  d.box(pillRect, status.fill, status.fill, 10);
  d.text(pillRect, std::string(status.text), status.colour, fontRole::small, text_format::kCentred);
  // The local endpoint, or the warning that its service refused the last look, from further left.
  if (localServiceDown(tunnel)) {
    // Starts 420 units from the right instead of 268, since the warning holds a sentence as well
    // as the endpoint; in an 828 unit row it begins at 408, not 560.
    d.text({L + o(W - 420), T + o(51), L + o(W - 12), T + o(73)}, localDownText(tunnel),
           p::kDangerText, fontRole::small, text_format::kRightLine);
  } else {
    d.text({L + o(W - 268), T + o(51), L + o(W - 12), T + o(73)}, localEndpoint(tunnel), p::kMuted,
           fontRole::small, text_format::kRightLine);
  }
  // The separator is one pixel high at any scale and comes after the row's fill, so it stays
  // visible on a selected row.
  d.fill({r.Left, r.Bottom - 1, r.Right, r.Bottom}, p::kBorder);
  return d;
}

}  // namespace

namespace {

constexpr int kCheckTop = 76;     // the first step's row
constexpr int kCheckRow = 82;     // a step's row
constexpr int kCheckFooter = 72;  // the close button's band

// A step's mark: a tinted disc of 28 units, the ✓ or ✗ drawn with lines (fonts may lack them),
// or "?".
void drawMark(drawList& d, double scale, int x, int y, checkMark mark) {
  auto o = [scale](double v) { return scaled(v, scale); };
  const nativeRect disc{o(x), o(y), o(x + 28), o(y + 28)};
  switch (mark) {
    case checkMark::ok:
      // A corner as large as the box's side rounds the square into a disc.
      d.box(disc, p::kPositiveTint, p::kPositive, 28);
      for (int w = 0; w < 2; ++w) {  // two pixels thick
        // w is added after scaling, so the second stroke lies exactly one pixel below the first
        // whatever the scale.
        d.polyline(
            {{o(x + 8), o(y + 14) + w}, {o(x + 12), o(y + 19) + w}, {o(x + 20), o(y + 9) + w}},
            p::kPositive);
      }
      return;
    case checkMark::failed:
      d.box(disc, p::kDangerTint, p::kDangerText, 28);
      // The cross is thickened sideways instead, with both diagonals drawn in each pass: four
      // polylines in all.
      for (int w = 0; w < 2; ++w) {
        d.polyline({{o(x + 9) + w, o(y + 9)}, {o(x + 19) + w, o(y + 19)}}, p::kDangerText);
        d.polyline({{o(x + 19) + w, o(y + 9)}, {o(x + 9) + w, o(y + 19)}}, p::kDangerText);
      }
      return;
    case checkMark::unknown:
      d.box(disc, p::kNeutralTint, p::kMuted, 28);
      d.text(disc, std::string(t::kCheckMarkUnknown), p::kMuted, fontRole::strong,
             text_format::kCentred);
      return;
  }
}

}  // namespace

int checkPanelHeight(const checkView& v) {
  // Logical units. Three steps give 76 + 3 × 82 + 72 = 394; with no steps the head and the footer
  // remain, 148.
  return kCheckTop + kCheckRow * static_cast<int>(v.lines.size()) + kCheckFooter;
}

nativeRect checkPanelButton(const checkView& v) {
  // The button is 40 high and starts 16 below the top of the 72 unit footer, which leaves 16 under
  // it. For three steps that is 394 − 72 + 16 = 338, and the rectangle is (456, 338, 576, 378),
  // still to be scaled by the caller.
  const int top = checkPanelHeight(v) - kCheckFooter + 16;
  return {kCheckPanelWidth - 24 - 120, top, kCheckPanelWidth - 24, top + 40};
}

drawList paintCheckPanel(const checkView& v, std::string_view caption, double scale) {
  drawList d(scale);
  auto o = [scale](double x) { return scaled(x, scale); };
  const int height = checkPanelHeight(v);
  d.fill({0, 0, o(kCheckPanelWidth), o(height)}, p::kWhite);
  // Starts at 72 to clear the icon, which ends at 56; the width of 504 leaves a margin of 24 on
  // the right.
  d.lineText(72, 20, kCheckPanelWidth - 96, 28, std::string(caption), p::kInk, fontRole::strong);
  d.lineText(72, 46, kCheckPanelWidth - 96, 22, v.status, v.failed ? p::kDangerText : p::kMuted,
             fontRole::small);
  for (size_t i = 0; i < v.lines.size(); ++i) {
    const checkLine& line = v.lines[i];
    const int y = kCheckTop + kCheckRow * static_cast<int>(i);
    // The height is one pixel added after scaling, so the rule cannot vanish at a small scale.
    d.fill({o(24), o(y), o(kCheckPanelWidth - 24), o(y) + 1}, p::kBorder);
    drawMark(d, scale, 24, y + 14, line.mark);
    d.lineText(68, y + 10, kCheckPanelWidth - 92, 24, line.label, p::kInk, fontRole::strong);
    // A hint takes the prominent second line and pushes the step's own text down to a smaller
    // third one. That line ends at y + 76, inside the 82 unit row; without a hint the text moves
    // up to y + 34.
    if (!line.hint.empty()) {
      d.lineText(68, y + 34, kCheckPanelWidth - 92, 22, line.hint, p::kInk, fontRole::body);
      d.lineText(68, y + 56, kCheckPanelWidth - 92, 20, line.text, p::kMuted, fontRole::small);
    } else {
      d.lineText(68, y + 34, kCheckPanelWidth - 92, 22, line.text, p::kMuted, fontRole::body);
    }
  }
  // Begins where the last row ends, for three steps at 76 + 246 = 322. The close button that lies
  // on this band is not part of the list.
  d.fill({0, o(height - kCheckFooter), o(kCheckPanelWidth), o(height)}, p::kPageBackground);
  return d;
}

std::string_view tunnelStatusText(const nativeTunnel& tunnel) { return pillOf(tunnel).text; }

// Depends on the model's scale alone. The card is painted here, and paintScene later puts the
// frames of the two login fields on top of it.
drawList paintLogin(const windowModel& m) {
  drawList d(m.scale);
  fillAt(d, 0, 0, 432, 780, p::kDarkPanel);
  boxAt(d, 48, 48, 106, 106, p::kMint, p::kMint, 16);
  lineAt(d, 57, 62, 101, 90, t::kBadge, p::kDarkPanel, fontRole::strong);
  lineAt(d, 124, 56, 374, 81, t::kLoginBrand, p::kWhite, fontRole::strong);
  lineAt(d, 124, 84, 354, 106, t::kLoginBrandLine, p::kSoftTextOnDark, fontRole::small);
  lineAt(d, 48, 191, 384, 213, t::kLoginTagline, p::kMintText, fontRole::caption);
  textAt(d, 48, 230, 396, 408, t::kLoginHero, p::kWhite, fontRole::hero, text_format::kWrap);
  textAt(d, 48, 436, 378, 542, t::kLoginPitch, p::kSoftTextOnDark, fontRole::body,
         text_format::kWrap);
  boxAt(d, 48, 610, 384, 688, p::kDarkPanel, p::kPanelLine, 12);
  lineAt(d, 66, 626, 366, 648, t::kLoginInfoTitle, p::kMint, fontRole::caption);
  lineAt(d, 66, 652, 366, 674, t::kLoginInfoLine, p::kSoftTextOnDark, fontRole::small);
  boxAt(d, 514, 142, 1040, 672, p::kWhite, p::kBorder, 22);
  lineAt(d, 554, 172, 974, 194, t::kLoginCardCaption, p::kAccent, fontRole::caption);
  lineAt(d, 554, 205, 1004, 249, t::kLoginWelcome, p::kInk, fontRole::heading);
  lineAt(d, 554, 253, 1004, 277, t::kLoginIntro, p::kMuted, fontRole::body);
  lineAt(d, 554, 291, 974, 313, t::kUsernameLabel, p::kInk, fontRole::small);
  lineAt(d, 554, 382, 974, 404, t::kPasswordLabel, p::kInk, fontRole::small);
  return d;
}

drawList paintWorkspace(const windowModel& m) {
  drawList d(m.scale);
  sidebarAndHeader(d, m);
  switch (m.page) {
    case windowPage::workspace:
      workspaceBody(d, m);
      break;
    case windowPage::create:
      createBody(d, m);
      break;
    case windowPage::logs:
      logsBody(d, m);
      break;
    case windowPage::settings:
      settingsBody(d);
      break;
    case windowPage::login:  // the header over no body (the login page paints its own scene)
      break;
  }
  return d;
}

drawList paintScene(const windowModel& m, nativeRect client, std::optional<int> focused) {
  drawList d(m.scale);
  // Uses the client rectangle as given, in pixels, so an area larger than the scaled design is
  // still covered.
  d.fill(client, p::kPageBackground);
  d.append(m.page == windowPage::login ? paintLogin(m) : paintWorkspace(m));
  for (const controlSpec& c : controlTable()) {
    if (!c.field || !frameShown(m, c)) continue;
    // An empty optional compares unequal to any id, so without a focused control the frames all
    // get the plain border.
    const std::uint32_t border = focused == c.id ? p::kAccent : p::kBorder;
    // Frames come after the scene, because the white cards painted there would cover them.
    d.box(scaledRect(c.x, c.y, c.width, kFieldFrameHeight, m.scale), p::kWhite, border, 10);
  }
  // Recolouring waits until the frames are in the list, so that they get system colours too.
  if (m.highContrast) return inHighContrast(d, *m.highContrast, contrastGround::window);
  return d;
}

drawList drawItem(const windowModel& m, const ownerDrawItem& item) {
  switch (item.ctlType) {
    case kOwnerDrawListBox: {
      drawList d = drawTunnel(m, item);
      if (!m.highContrast) return d;
      const bool chosen = (item.itemState & item_state::kSelected) != 0;
      // The selected row is recoloured as a whole for the highlight ground, so its text changes
      // along with its background.
      return inHighContrast(d, *m.highContrast,
                            chosen ? contrastGround::highlight : contrastGround::window);
    }
    case kOwnerDrawButton: {
      drawList d = drawButton(m, item);
      if (!m.highContrast) return d;
      // The current page's entry and a pressed button stand out as a selection does.
      const bool current = isSidebarEntry(item.ctlID) && m.page == entryPage(item.ctlID);
      const bool disabled = (item.itemState & item_state::kDisabled) != 0;
      const bool pressed = (item.itemState & item_state::kSelected) != 0;
      // Disabled wins here as in drawButton: a disabled entry of the current page stays on the
      // button ground, and the last argument greys its text.
      return inHighContrast(
          d, *m.highContrast,
          !disabled && (current || pressed) ? contrastGround::highlight : contrastGround::button,
          disabled);
    }
    default:
      // Any other kind gets an empty list, so nothing is painted for it.
      return drawList(m.scale);
  }
}

}  // namespace orvane
