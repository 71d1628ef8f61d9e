/*
 * Paints the host window and supplies the colours of its controls. A repaint builds the frame off
 * screen: the desktop model becomes a draw list, which the theme executes into a memory bitmap
 * that is then copied across. Owner-drawn items take the same model-to-theme path one at a time,
 * straight into the DC they are given. The model's highContrast value is shared state:
 * followHighContrast refreshes it and coloursOf reads it on each call.
 */
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/process_clock.h"
#include "window/scenes.h"
#include "window/theme.h"
#include "window/win32/host_window.h"

namespace orvane {

namespace {

// Text and background of a system-drawn control, as 0xRRGGBB.
struct controlColours {
  std::uint32_t text;
  std::uint32_t background;
};

controlColours coloursOf(hostWindow& w, HWND control) {
  // The system-drawn controls (fields, the log box, the texts, the remember box) in the system's
  // own colours.
  if (const std::optional<systemColours>& sys = w.desktop.model().highContrast) {
    return {sys->windowText, sys->window};
  }
  // Without the null test, a null control would match a lookup that itself gave null.
  if (control != nullptr && control == w.surface.existing(control_id::kLogs)) {
    return {palette::kLogText, palette::kLogPanel};
  }
  if (control != nullptr && control == w.surface.existing(control_id::kIdentity)) {
    return {palette::kWhite, palette::kDarkPanel};
  }
  if (control != nullptr && control == w.surface.existing(control_id::kStatus)) {
    bool login = w.desktop.model().page == windowPage::login;
    return {palette::kMuted, login ? palette::kWhite : palette::kPageBackground};
  }
  return {palette::kInk, palette::kWhite};
}

// GetSysColor as 0xRRGGBB (colorRef's swap is its own inverse).
std::uint32_t systemColour(int index) {
  // GetSysColor returns 0x00BBGGRR, so pure red arrives as 0x0000FF and leaves as 0xFF0000.
  return colorRef(static_cast<std::uint32_t>(::GetSysColor(index)) & 0xFFFFFF);
}

}  // namespace

std::optional<systemColours> systemHighContrast() {
  bool on = false;
  // The hook replaces only the on/off answer; the colours below still come from the system.
  if (windowTestHooks* hooks = testHooks(); hooks != nullptr && hooks->highContrast) {
    on = hooks->highContrast();
  } else {
    HIGHCONTRASTW hc{};
    // The call needs cbSize set beforehand; if it fails, high contrast counts as off.
    hc.cbSize = sizeof hc;
    on = ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) &&
         (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;
  }
  if (!on) return std::nullopt;
  return systemColours{systemColour(COLOR_WINDOW),    systemColour(COLOR_WINDOWTEXT),
                       systemColour(COLOR_HIGHLIGHT), systemColour(COLOR_HIGHLIGHTTEXT),
                       systemColour(COLOR_BTNFACE),   systemColour(COLOR_BTNTEXT),
                       systemColour(COLOR_GRAYTEXT)};
}

void followHighContrast(hostWindow& w) {
  std::optional<systemColours> now = systemHighContrast();
  // Compares the colours as well as on/off, so switching between two high contrast themes also
  // repaints.
  if (now == w.desktop.model().highContrast) return;
  w.desktop.model().highContrast = now;
  if (w.window != nullptr) {
    ::RedrawWindow(w.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
}

void paintSceneInto(hostWindow& w, HDC dc) {
  RECT client{};
  ::GetClientRect(w.window, &client);
  (void)w.desktop.selected();  // the model follows the list's selection
  drawList scene = paintScene(w.desktop.model(),
                              nativeRect{client.left, client.top, client.right, client.bottom},
                              w.surface.focusedControl());
  w.theme.execute(dc, scene);
}

// The double-buffered repaint: the whole scene into a memory bitmap, then one copy to the screen.
void paint(hostWindow& w) {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(w.window, &ps);
  RECT client{};
  ::GetClientRect(w.window, &client);
  HDC memory = ::CreateCompatibleDC(dc);
  // Made from the window's DC, because a new memory DC holds a monochrome bitmap and would yield
  // another one.
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
  // The old bitmap is kept to be selected back, since a bitmap cannot be deleted while a DC holds
  // it.
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  paintSceneInto(w, memory);
  ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::EndPaint(w.window, &ps);
  if (w.startSteps.on()) {
    const long long painted = platform::msSinceProcessStart();
    logLine(fmt::format("[desktop] start-up steps (ms after process start): {}; first paint {}",
                        w.startSteps.steps(), painted));
    // Swapping in a fresh timeline keeps later paints from logging these lines again.
    w.startSteps = platform::startTimeline(false);
    logLine(fmt::format("[desktop] first frame painted {} ms after process start", painted));
  }
  // Posted rather than called, so the work starts from the message loop after this paint has
  // returned.
  if (w.startAfterFrame) ::PostMessageW(w.window, kFinishStartMessage, 0, 0);
}

LRESULT controlColor(hostWindow& w, HDC dc, HWND control) {
  controlColours c = coloursOf(w, control);
  ::SetTextColor(dc, colorRef(c.text));
  ::SetBkColor(dc, colorRef(c.background));
  // The brush fills the control around its text, so it uses the same background as SetBkColor.
  return reinterpret_cast<LRESULT>(w.theme.brush(c.background));
}

void drawItemInto(hostWindow& w, const DRAWITEMSTRUCT& d) {
  ownerDrawItem item;
  item.ctlType = d.CtlType;
  item.ctlID = static_cast<int>(d.CtlID);
  item.itemID = d.itemID;
  item.itemState = d.itemState;
  item.rect = nativeRect{d.rcItem.left, d.rcItem.top, d.rcItem.right, d.rcItem.bottom};
  if (d.CtlType == ODT_BUTTON) item.caption = windowText(d.hwndItem);
  (void)w.desktop.selected();
  w.theme.execute(d.hDC, drawItem(w.desktop.model(), item));
}

}  // namespace orvane
