/*
 * Owns the fonts and brushes used for painting and replays lists of drawing operations onto a
 * device context. The fonts are created together by init, which has to run before text is drawn,
 * while brushes are created on first use and cached by colour until dispose. Pens last for a
 * single operation. Counters record what was created and what was really deleted.
 */
#include "window/win32/gdi_theme.h"

#include <string>
#include <variant>

#include "platform/win32/wide.h"

namespace orvane {

void gdiTheme::init() {
  // A repeated call would overwrite live font handles, so it does nothing until dispose clears the
  // flag.
  if (made_) return;
  made_ = true;
  for (const fontSpec& f : kFonts) {
    std::wstring face = platform::toWide(f.face);
    HFONT h = ::CreateFontW(fontHeight(f.role, scale_), 0, 0, 0, f.weight, FALSE, FALSE, FALSE,
                            DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, 0, face.c_str());
    fonts_[static_cast<std::size_t>(f.role)] = h;
    ++counts_.fontsCreated;
  }
}

void gdiTheme::dispose() {
  if (!made_) return;
  made_ = false;
  for (HFONT& f : fonts_) {
    // DeleteObject fails for a null handle or a font still selected into a device context, so only
    // real deletions count.
    if (::DeleteObject(f)) ++counts_.fontsDeleted;
    f = nullptr;
  }
  for (auto& [colour, b] : brushes_) {
    if (::DeleteObject(b)) ++counts_.brushesDeleted;
  }
  brushes_.clear();
}

// The theme keeps ownership of the returned brush; callers must not delete it.
HBRUSH gdiTheme::brush(std::uint32_t rgb) {
  auto it = brushes_.find(rgb);
  if (it != brushes_.end()) return it->second;
  HBRUSH b = ::CreateSolidBrush(colorRef(rgb));
  ++counts_.brushesCreated;
  brushes_.emplace(rgb, b);
  return b;
}

void gdiTheme::execute(HDC dc, const std::vector<drawOp>& ops) {
  for (const drawOp& op : ops) {
    std::visit([&](const auto& o) { run(dc, o); }, op);
  }
}

void gdiTheme::run(HDC dc, const fillOp& op) {
  RECT r = toRECT(op.rect);
  ::FillRect(dc, &r, brush(op.colour));
}

void gdiTheme::run(HDC dc, const boxOp& op) {
  HPEN pen = ::CreatePen(PS_SOLID, 1, colorRef(op.border));
  // The old pen goes back before DeleteObject, since a selected pen cannot be deleted.
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  HGDIOBJ oldBrush = ::SelectObject(dc, brush(op.fill));
  ::RoundRect(dc, op.rect.Left, op.rect.Top, op.rect.Right, op.rect.Bottom, op.corner, op.corner);
  ::SelectObject(dc, oldBrush);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
}

void gdiTheme::run(HDC dc, const textOp& op) {
  HGDIOBJ oldFont = ::SelectObject(dc, font(op.font));
  ::SetTextColor(dc, colorRef(op.colour));
  ::SetBkMode(dc, TRANSPARENT);
  std::wstring text = platform::toWide(op.text);
  RECT r = toRECT(op.rect);
  ::DrawTextW(dc, text.c_str(), -1, &r, drawTextFlags(op.format));
  ::SelectObject(dc, oldFont);
}

void gdiTheme::run(HDC dc, const polylineOp& op) {
  // front() needs at least one point. Three points give two segments, and LineTo leaves out the
  // final pixel.
  if (op.points.empty()) return;
  HPEN pen = ::CreatePen(PS_SOLID, 1, colorRef(op.colour));
  HGDIOBJ oldPen = ::SelectObject(dc, pen);
  ::MoveToEx(dc, op.points.front().x, op.points.front().y, nullptr);
  for (std::size_t i = 1; i < op.points.size(); ++i) ::LineTo(dc, op.points[i].x, op.points[i].y);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
}

void gdiTheme::run(HDC dc, const focusRectOp& op) {
  // DrawFocusRect uses XOR, so drawing the same rectangle twice erases it.
  RECT r = toRECT(op.rect);
  ::DrawFocusRect(dc, &r);
}

}  // namespace orvane
