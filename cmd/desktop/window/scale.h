// Logical units and the window's scale factor. Every window position and size is given in logical
// units of a 1120 × 780 design; `scale` (pixels per logical unit, never above 1) turns them into
// pixels. Plain arithmetic: usable on any thread, no platform calls.
#pragma once

#include <cstdint>

namespace orvane {

// Size of the design, in logical units.
inline constexpr int kDesignWidth = 1120;
inline constexpr int kDesignHeight = 780;
// Pixels kept free around the window on each axis of a small screen.
inline constexpr int kScreenMargin = 80;

// Logical heights handed to the system for owner-drawn items.
inline constexpr int kItemHeight = 40;      // buttons and other owner-drawn items
inline constexpr int kListItemHeight = 88;  // items of the tunnel list

// A rectangle in pixels, laid out as a Win32 RECT so it can be passed to the system as one
// (checked in win32/win32_constants.cpp).
struct nativeRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  bool operator==(const nativeRect&) const = default;
};

// The scale factor for a primary screen of the given size in pixels, as the system reports it
// (GetSystemMetrics). The result is min(1, (width − 80) / 1120, (height − 80) / 780), where a
// candidate of 0 or less is ignored; a metric of 0, 80 or less, or a negative one (read as
// unsigned) therefore leaves the factor to the other metric, or at 1.
double screenScale(std::int32_t screenWidth, std::int32_t screenHeight);

// A logical length in pixels: trunc(value × scale), the product in double precision, truncated
// toward zero. Used for every length handed to the system (window size, fonts, corners, items).
std::int32_t scaled(double value, double scale);

// A logical rectangle (x, y, width, height) in pixels. Each edge converts on its own: left
// trunc(x × scale), top trunc(y × scale), right trunc((x + width) × scale), bottom
// trunc((y + height) × scale), so the pixel width is not always trunc(width × scale).
nativeRect scaledRect(double x, double y, double width, double height, double scale);

// Outer size of the top-level window in pixels (frame and caption included).
struct windowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const windowSize&) const = default;
};
windowSize outerWindowSize(double scale);

// Height in pixels that WM_MEASUREITEM answers: a list box item, or any other owner-drawn item.
std::int32_t measuredItemHeight(bool listBox, double scale);

}  // namespace orvane
