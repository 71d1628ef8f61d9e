// The window's model: what of the window object (`nativeDesktop`) the page, enable,
// caption and scene rules read. The Win32 host owns one on the window thread and keeps it in step
// with the controls (the list's selection, the page shown); the rules are plain functions of it,
// so they run and are tested without the platform. Not thread-safe: window thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/state.h"
#include "window/page.h"
#include "window/theme.h"

namespace orvane {

struct windowModel {
  // The page shown.
  windowPage page = windowPage::login;
  // At least one request task is in flight: from the first `begin` until the `finish` of the last
  // request in flight (a silent refresh can run beside a confirmed request).
  bool busy = false;
  // The last state document decoded from the control API; empty: nobody signed in, no tunnels.
  nativeState state;
  // The tunnel list's current selection, as LB_GETCURSEL answers it: an index into
  // `state.Tunnels`, negative for none. An index past the end also means none (see `selected`).
  int selectedIndex = -1;
  // Protocol chosen on the create page: tcp, udp or http.
  tunnelProtocol selectedProtocol = tunnelProtocol::tcp;
  // The password is shown in clear.
  bool passwordVisible = false;
  // Pixels per logical unit, at most 1 (`screenScale`).
  double scale = 1.0;
  // The system's colours while its high-contrast mode is on; none: the window's own palette.
  std::optional<systemColours> highContrast;
};

// Somebody is signed in: the state document has a user.
bool signedIn(const windowModel& m);

// The selected tunnel, or nullptr when the index is negative or not smaller than the number of
// tunnels. The pointer refers into `m.state.Tunnels` and lives until that list changes.
const nativeTunnel* selected(const windowModel& m);

// The tunnel can be started: its token is not revoked, a token is stored on this machine, and it
// is not disabled (`enabled` absent counts as enabled).
bool canStart(const nativeTunnel& t);

}  // namespace orvane
