// The theme's GDI objects and the executor of drawing lists. Fonts are made once per role and
// brushes once per colour (never pruned); both live until `dispose`. Pens live for one operation.
// Window thread only: every GDI object here belongs to the thread that made the window.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "window/theme.h"

namespace orvane {

// How many theme objects were made and how many DeleteObject calls succeeded. Read by the window
// tests to check that every font and brush is deleted exactly once.
struct gdiCounts {
  int fontsCreated = 0;
  int fontsDeleted = 0;
  int brushesCreated = 0;
  int brushesDeleted = 0;
};

class gdiTheme {
 public:
  explicit gdiTheme(double scale) : scale_(scale) {}
  gdiTheme(const gdiTheme&) = delete;
  gdiTheme& operator=(const gdiTheme&) = delete;
  ~gdiTheme() { dispose(); }

  // Creates the eight role fonts in table order (CreateFontW, trunc(height × scale) pixels).
  // A font the system refuses stays null and is not retried.
  void init();
  // Deletes every font and brush, null ones included; safe to call again (it then does nothing).
  void dispose();

  // The font of a role (null before `init` or when its creation failed).
  HFONT font(fontRole role) const { return fonts_[static_cast<std::size_t>(role)]; }
  // The cached brush of a 0xRRGGBB colour, created on first use. The caller never deletes it.
  HBRUSH brush(std::uint32_t rgb);

  // Executes the operations in order into the device context.
  void execute(HDC dc, const std::vector<drawOp>& ops);
  void execute(HDC dc, const drawList& list) { execute(dc, list.ops()); }

  const gdiCounts& counts() const { return counts_; }

 private:
  void run(HDC dc, const fillOp& op);
  void run(HDC dc, const boxOp& op);
  void run(HDC dc, const textOp& op);
  void run(HDC dc, const polylineOp& op);
  void run(HDC dc, const focusRectOp& op);

  double scale_;
  bool made_ = false;
  std::array<HFONT, kFonts.size()> fonts_{};
  std::map<std::uint32_t, HBRUSH> brushes_;
  gdiCounts counts_;
};

// RECT from the portable rectangle (same layout, named fields).
inline RECT toRECT(const nativeRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }

}  // namespace orvane
