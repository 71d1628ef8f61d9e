// The window's one light theme as data: the palette, the font roles and the drawing operations
// from which every scene and owner-drawn control is built. A scene is an ordered list of
// operations in pixels (later ones paint over earlier ones); the Win32 host executes the list.
// Plain data, no platform calls: usable and comparable on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "window/scale.h"

namespace orvane {

// Colours are 0xRRGGBB; the host turns them into COLORREFs (0x00BBGGRR) with `colorRef`.
namespace palette {
inline constexpr std::uint32_t kPageBackground = 0xF5F7F6;
inline constexpr std::uint32_t kWhite = 0xFFFFFF;
inline constexpr std::uint32_t kDarkPanel = 0x12383E;
inline constexpr std::uint32_t kPanelLine = 0x245057;
inline constexpr std::uint32_t kMint = 0xB3E9D7;
inline constexpr std::uint32_t kMintText = 0x9EDBCC;
inline constexpr std::uint32_t kSoftTextOnDark = 0xA9C6C7;
inline constexpr std::uint32_t kInk = 0x173C40;
inline constexpr std::uint32_t kMuted = 0x718582;
inline constexpr std::uint32_t kBorder = 0xDFE8E4;
inline constexpr std::uint32_t kAccent = 0x138C77;
inline constexpr std::uint32_t kAccentTint = 0xE8F5EF;
inline constexpr std::uint32_t kBadgeTint = 0xE5EFEB;
inline constexpr std::uint32_t kLogPanel = 0x15383C;
inline constexpr std::uint32_t kLogText = 0xC4EBDD;
inline constexpr std::uint32_t kPositiveTint = 0xD4EEDB;
inline constexpr std::uint32_t kPositive = 0x278456;
inline constexpr std::uint32_t kNeutralTint = 0xEDF1EE;
inline constexpr std::uint32_t kDangerTint = 0xFAECE9;
inline constexpr std::uint32_t kDangerText = 0xBA4949;
inline constexpr std::uint32_t kAlertOnDark = 0xECA8A1;
inline constexpr std::uint32_t kDisabledOnDark = 0x587A7C;
inline constexpr std::uint32_t kDisabledGrey = 0xA5B5AF;
}  // namespace palette

// Title bar values, already COLORREFs (0x00BBGGRR): the page background and the ink colour.
inline constexpr std::uint32_t kCaptionColorRef = 0x00F6F7F5;
inline constexpr std::uint32_t kCaptionTextColorRef = 0x00403C17;

// 0xRRGGBB → COLORREF 0x00BBGGRR: red and blue bytes swapped, the top byte dropped.
constexpr std::uint32_t colorRef(std::uint32_t rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// The eight font roles, in the order the theme creates them.
enum class fontRole { body, strong, small, caption, heading, hero, number, mono };

inline constexpr int kFontWeightNormal = 400;    // FW_NORMAL
inline constexpr int kFontWeightSemibold = 600;  // FW_SEMIBOLD

struct fontSpec {
  fontRole role;
  std::string_view name;  // the role's key: "body", "strong", ...
  std::string_view face;
  int height;  // logical cell height; the font is made trunc(height × scale) pixels high
  int weight;
};

inline constexpr std::array<fontSpec, 8> kFonts = {{
    {fontRole::body, "body", "Segoe UI", 18, kFontWeightNormal},
    {fontRole::strong, "strong", "Segoe UI", 18, kFontWeightSemibold},
    {fontRole::small, "small", "Segoe UI", 14, kFontWeightNormal},
    {fontRole::caption, "caption", "Segoe UI", 13, kFontWeightSemibold},
    {fontRole::heading, "heading", "Segoe UI", 32, kFontWeightSemibold},
    {fontRole::hero, "hero", "Segoe UI", 44, kFontWeightSemibold},
    {fontRole::number, "number", "Segoe UI", 30, kFontWeightSemibold},
    {fontRole::mono, "mono", "Consolas", 15, kFontWeightNormal},
}};

// The table entry of a role.
const fontSpec& fontOf(fontRole role);
// Pixel cell height of a role's font at the given scale (a positive value for CreateFontW).
std::int32_t fontHeight(fontRole role, double scale);

// Text layout formats (DrawTextW flags). The host always adds kNoPrefix, so "&" is drawn literally.
// These flags, the font weights and `colorRef` are checked in win32/win32_constants.cpp.
namespace text_format {
inline constexpr std::uint32_t kSingleLine = 0x8020;       // left, top, one line, ellipsis
inline constexpr std::uint32_t kRightLine = 0x8022;        // right, one line, ellipsis
inline constexpr std::uint32_t kLeftLineCentred = 0x8024;  // left, vertically centred, ellipsis
inline constexpr std::uint32_t kCentred = 0x8025;          // centred both ways, one line, ellipsis
inline constexpr std::uint32_t kCentredLine = 0x0021;      // centred, top, one line, no ellipsis
inline constexpr std::uint32_t kWrap = 0x0010;             // left, top, word break
inline constexpr std::uint32_t kCentredWrap = 0x0011;      // centred, top, word break
inline constexpr std::uint32_t kNoPrefix = 0x0800;
}  // namespace text_format

// The flags DrawTextW receives for a format.
constexpr std::uint32_t drawTextFlags(std::uint32_t format) {
  return format | text_format::kNoPrefix;
}

// FillRect of the rectangle with the colour's brush.
struct fillOp {
  nativeRect rect;
  std::uint32_t colour = 0;

  bool operator==(const fillOp&) const = default;
};

// A rounded rectangle with a one-pixel border at every scale.
struct boxOp {
  nativeRect rect;
  std::uint32_t fill = 0;
  std::uint32_t border = 0;
  std::int32_t corner = 0;  // width and height of the corner ellipse, pixels

  bool operator==(const boxOp&) const = default;
};

// Text laid out in the rectangle (UTF-8 here; the host converts it to UTF-16 once).
struct textOp {
  nativeRect rect;
  std::string text;
  std::uint32_t colour = 0;
  fontRole font = fontRole::body;
  std::uint32_t format = text_format::kSingleLine;  // without kNoPrefix

  bool operator==(const textOp&) const = default;
};

// A point in pixels.
struct nativePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const nativePoint&) const = default;
};

// Connected one-pixel solid lines through the points (MoveToEx to the first, LineTo the rest),
// with a pen made for this operation alone.
struct polylineOp {
  std::vector<nativePoint> points;
  std::uint32_t colour = 0;
  bool operator==(const polylineOp&) const = default;
};

// The system's dotted keyboard-focus rectangle (DrawFocusRect).
struct focusRectOp {
  nativeRect rect;
  bool operator==(const focusRectOp&) const = default;
};

using drawOp = std::variant<fillOp, boxOp, textOp, polylineOp, focusRectOp>;

// Builds an ordered list of drawing operations at one scale. Coordinates given to `fill`, `box`
// and `text` are pixels; `lineText` takes logical units and converts them itself.
class drawList {
 public:
  explicit drawList(double scale) : scale_(scale) {}

  double scale() const { return scale_; }
  const std::vector<drawOp>& ops() const { return ops_; }
  std::vector<drawOp> take() && { return std::move(ops_); }

  void fill(nativeRect rect, std::uint32_t colour);
  // `corner` is in logical units; the ellipse is trunc(corner × scale) pixels.
  void box(nativeRect rect, std::uint32_t fillColour, std::uint32_t border, int corner);
  // The same with the corner's ellipse in pixels, not scaled.
  void boxInPixels(nativeRect rect, std::uint32_t fillColour, std::uint32_t border,
                   std::int32_t corner);
  void text(nativeRect rect, std::string text, std::uint32_t colour, fontRole font,
            std::uint32_t format);
  // One line, left and top aligned, cut with an ellipsis, in the logical rectangle (x, y, width,
  // height) converted edge by edge.
  void lineText(double x, double y, double width, double height, std::string text,
                std::uint32_t colour, fontRole font);
  // Pixels, not scaled.
  void polyline(std::vector<nativePoint> points, std::uint32_t colour);
  void focusRect(nativeRect rect);
  // Appends every operation of another list, in order.
  void append(drawList&& other);

 private:
  double scale_;
  std::vector<drawOp> ops_;
};

// ---- High contrast
// -------------------------------------------------------------------------------

// The system's colours (GetSysColor), as 0xRRGGBB, which the window draws with instead of its
// palette while the system's high-contrast mode is on.
struct systemColours {
  std::uint32_t window = 0;         // COLOR_WINDOW
  std::uint32_t windowText = 0;     // COLOR_WINDOWTEXT
  std::uint32_t highlight = 0;      // COLOR_HIGHLIGHT
  std::uint32_t highlightText = 0;  // COLOR_HIGHLIGHTTEXT
  std::uint32_t buttonFace = 0;     // COLOR_BTNFACE
  std::uint32_t buttonText = 0;     // COLOR_BTNTEXT
  std::uint32_t grayText = 0;       // COLOR_GRAYTEXT

  bool operator==(const systemColours&) const = default;
};

// What a list of operations is drawn over in high contrast: the window (scenes, list items), a
// button's face, or the highlight (the selected item, the current page's entry, a pressed button).
enum class contrastGround { window, button, highlight };

// The list redrawn in the system's colours: every fill and box in the ground's colour, every text
// and line in the text colour that goes with it (grayText for the palette's disabled greys and for
// a `disabled` button), box borders in that text colour (the highlight for a focused field's
// accent), and no border where the palette drew none. The operations, their order and their
// rectangles stay as they were.
drawList inHighContrast(const drawList& d, const systemColours& sys, contrastGround ground,
                        bool disabled = false);

// Readable forms for test failures and logs.
std::ostream& operator<<(std::ostream& os, const nativeRect& r);
std::ostream& operator<<(std::ostream& os, fontRole role);
std::ostream& operator<<(std::ostream& os, const fillOp& op);
std::ostream& operator<<(std::ostream& os, const boxOp& op);
std::ostream& operator<<(std::ostream& os, const textOp& op);
std::ostream& operator<<(std::ostream& os, const polylineOp& op);
std::ostream& operator<<(std::ostream& os, const focusRectOp& op);
std::ostream& operator<<(std::ostream& os, const drawOp& op);

}  // namespace orvane
