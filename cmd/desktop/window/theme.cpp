/*
 * Builds ordered lists of drawing operations, recolours a finished list for high contrast and
 * prints operations as text. The drawing methods append to one vector, so the order of calls is
 * the order of painting. Logical sizes become pixels as an operation is added and are not
 * converted again. The high-contrast pass reads one list and fills a second through the same
 * methods.
 */
#include "window/theme.h"

#include <ios>
#include <ostream>
#include <utility>

namespace orvane {

// A new role needs its entry at the same position in the table, as the subscript has no range
// check: hero is the sixth role, so index 5, the font 44 high.
const fontSpec& fontOf(fontRole role) {
  // kFonts is in enum order; the enum's value indexes it.
  return kFonts[static_cast<std::size_t>(role)];
}

std::int32_t fontHeight(fontRole role, double scale) { return scaled(fontOf(role).height, scale); }

// Built in place: a moved temporary variant trips a false uninitialised warning in GCC 12.
void drawList::fill(nativeRect rect, std::uint32_t colour) {
  ops_.emplace_back(std::in_place_type<fillOp>, fillOp{rect, colour});
}

void drawList::box(nativeRect rect, std::uint32_t fillColour, std::uint32_t border, int corner) {
  ops_.emplace_back(std::in_place_type<boxOp>,
                    boxOp{rect, fillColour, border, scaled(corner, scale_)});
}

// inHighContrast needs this form because the corners it copies were scaled already: a stored 15
// sent through box at scale 1.5 would become 22.
void drawList::boxInPixels(nativeRect rect, std::uint32_t fillColour, std::uint32_t border,
                           std::int32_t corner) {
  ops_.emplace_back(std::in_place_type<boxOp>, boxOp{rect, fillColour, border, corner});
}

void drawList::text(nativeRect rect, std::string text, std::uint32_t colour, fontRole font,
                    std::uint32_t format) {
  ops_.emplace_back(std::in_place_type<textOp>,
                    textOp{rect, std::move(text), colour, font, format});
}

void drawList::lineText(double x, double y, double width, double height, std::string text,
                        std::uint32_t colour, fontRole font) {
  this->text(scaledRect(x, y, width, height, scale_), std::move(text), colour, font,
             text_format::kSingleLine);
}

void drawList::polyline(std::vector<nativePoint> points, std::uint32_t colour) {
  ops_.emplace_back(std::in_place_type<polylineOp>, polylineOp{std::move(points), colour});
}

void drawList::focusRect(nativeRect rect) {
  ops_.emplace_back(std::in_place_type<focusRectOp>, focusRectOp{rect});
}

// Scales are not compared, as the operations are already in pixels. A list must not be appended to
// itself: growing the vector would invalidate the loop over it.
void drawList::append(drawList&& other) {
  for (drawOp& op : other.ops_) ops_.push_back(std::move(op));
  other.ops_.clear();
}

drawList inHighContrast(const drawList& d, const systemColours& sys, contrastGround ground,
                        bool disabled) {
  std::uint32_t background = sys.window;
  std::uint32_t text = sys.windowText;
  switch (ground) {
    case contrastGround::window:
      break;
    case contrastGround::button:
      background = sys.buttonFace;
      text = sys.buttonText;
      break;
    case contrastGround::highlight:
      background = sys.highlight;
      text = sys.highlightText;
      break;
  }
  if (disabled) text = sys.grayText;
  // Disabled text is recognised by its colour value alone, so text in either grey turns to
  // grayText on every ground.
  auto textColour = [&](std::uint32_t palette) {
    return palette == palette::kDisabledGrey || palette == palette::kDisabledOnDark ? sys.grayText
                                                                                    : text;
  };
  drawList out(d.scale());
  for (const drawOp& op : d.ops()) {
    if (const auto* f = std::get_if<fillOp>(&op)) {
      out.fill(f->rect, background);
    } else if (const auto* b = std::get_if<boxOp>(&op)) {
      std::uint32_t border = text;
      // A button keeps its outline; elsewhere a box the palette drew without one stays so.
      if (b->border == b->fill && ground != contrastGround::button) border = background;
      // A white box with an accent border gets the highlight here. A box with accent for both
      // colours does not: it has lost its outline on the window, or kept one in the text colour on
      // a button.
      if (b->border == palette::kAccent && b->fill != palette::kAccent) border = sys.highlight;
      out.boxInPixels(b->rect, background, border, b->corner);
    } else if (const auto* t = std::get_if<textOp>(&op)) {
      out.text(t->rect, t->text, textColour(t->colour), t->font, t->format);
    } else if (const auto* l = std::get_if<polylineOp>(&op)) {
      out.polyline(l->points, text);
    } else if (const auto* r = std::get_if<focusRectOp>(&op)) {
      out.focusRect(r->rect);
    }
  }
  return out;
}

namespace {

struct hexColour {
  std::uint32_t v;
};

std::ostream& operator<<(std::ostream& os, hexColour c) {
  // Base, case and fill character stay set on a stream, so they are put back; the width resets
  // itself after one output. 0xFF prints as #0000FF.
  std::ios_base::fmtflags flags = os.flags();
  char fill = os.fill('0');
  os << '#' << std::hex << std::uppercase;
  os.width(6);
  os << c.v;
  os.flags(flags);
  os.fill(fill);
  return os;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const nativeRect& r) {
  return os << '(' << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ')';
}

std::ostream& operator<<(std::ostream& os, fontRole role) { return os << fontOf(role).name; }

std::ostream& operator<<(std::ostream& os, const fillOp& op) {
  return os << "fill " << op.rect << ' ' << hexColour{op.colour};
}

std::ostream& operator<<(std::ostream& os, const boxOp& op) {
  return os << "box " << op.rect << ' ' << hexColour{op.fill} << '/' << hexColour{op.border} << " r"
            << op.corner;
}

std::ostream& operator<<(std::ostream& os, const textOp& op) {
  return os << "text " << op.rect << " \"" << op.text << "\" " << hexColour{op.colour} << ' '
            << op.font << " 0x" << std::hex << op.format << std::dec;
}

std::ostream& operator<<(std::ostream& os, const polylineOp& op) {
  os << "polyline";
  for (const nativePoint& p : op.points) os << " (" << p.x << ", " << p.y << ')';
  return os << ' ' << hexColour{op.colour};
}

std::ostream& operator<<(std::ostream& os, const focusRectOp& op) {
  return os << "focus " << op.rect;
}

// A new alternative of drawOp needs its own operator<<: without one, the value would convert back
// to drawOp and this function would call itself without end.
std::ostream& operator<<(std::ostream& os, const drawOp& op) {
  std::visit([&os](const auto& o) { os << o; }, op);
  return os;
}

}  // namespace orvane
