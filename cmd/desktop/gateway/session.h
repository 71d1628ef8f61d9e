// Keeping the client's picture of the account in step with the gateway: restoring a remembered
// sign-in, and the tunnel synchronisation.
#pragma once

#include "base/error.h"

namespace orvane {

class app;

// Turns a remembered sign-in into a live session: decrypts the remembered token, asks the
// gateway whose it is, signs in and synchronises. One attempt (restoreOnce, gateway/restore.h,
// which says what a failure leaves); keepRestoring carries it on through an outage. A session
// that a sign-in started meanwhile is kept. True when this restore signed the client in: its
// caller then starts the marked tunnels (autoStartTunnels). Call without a.mu.
bool restoreSession(app& a);

// Starts each tunnel of cfg.AutoStart, in list order, through the supervisor's start as the
// "start" route does (synchronising first when the tunnel has no token). A tunnel that cannot
// start is left as a refused start from the route leaves it, and the line
// "[desktop] auto-start <name>: <error>" is logged. For after a restore that signed someone in,
// never after a sign-in at the keyboard. Takes as long as the starts (an engine preparation
// under way included): callers run it as a task of its own. Call without locks.
void autoStartTunnels(app& a);

// Fetches the tunnel list and tunnel tokens of the current session and merges them into a:
// replaces the list, stores new or changed tokens, forgets tokens and settings of vanished
// tunnels, marks tunnels without a token as revoked, and stops the runs whose tunnels vanished,
// changed, were disabled, lost their token or got a new one. Signed out: success without a
// request. The gateway requests run without a.mu, the merge under one holding of it, and runs
// are stopped after it is released. Call without a.mu.
Status loadTunnels(app& a);

}  // namespace orvane
