// Keeping the client's picture of the account in step with the gateway: restoring a remembered
// sign-in, and the tunnel synchronisation.
#pragma once

#include "base/error.h"
#include "state/app.h"
#include "state/records.h"

namespace orvane {

// Turns a remembered sign-in into a live session: decrypts the remembered token, asks the
// gateway whose it is, signs in and synchronises. One attempt (restoreOnce, gateway/restore.h,
// which says what a failure leaves); keepRestoring carries it on through an outage. A session
// that a sign-in started meanwhile is kept. True when this restore signed the client in: its
// caller then starts the marked tunnels (autoStartTunnels). Call without a.mu.
bool restoreSession(app& a);

// Starts each tunnel of cfg.AutoStart, in list order, through the supervisor's start as the
// "start" route does (synchronising first when the tunnel has no token). A tunnel whose record
// no longer has the command-line fields stored with its mark (cfg.AutoStartFields) is not
// started: the gateway may have pointed it at another local address, which only the user may
// confirm (a start by hand, or marking it again). A mark stored without fields (by an older
// client) starts as before and gets them. A tunnel that cannot start is left as a refused start
// from the route leaves it, keeps its mark, and the line "[desktop] auto-start <name>: <error>"
// is logged. For after a restore that signed someone in, never after a sign-in at the keyboard.
// Takes as long as the starts (an engine preparation under way included): callers run it as a
// task of its own. Call without locks.
void autoStartTunnels(app& a);

// Stores the command-line fields of t (commandLineFields) with its auto-start mark, when t is
// marked: the user has just marked or started the tunnel as the record now is. True when the
// stored fields changed; the caller saves. Nothing for an unmarked tunnel.
bool confirmAutoStartLocked(app& a, const remoteTunnel& t) REQUIRES(a.mu);

// Fetches the tunnel list and tunnel tokens of the current session and merges them into a:
// replaces the list, stores new or changed tokens, forgets tokens and settings of vanished
// tunnels, marks tunnels without a token as revoked, and stops the runs whose tunnels vanished,
// changed, were disabled, lost their token or got a new one. Signed out: success without a
// request. The gateway requests run without a.mu, the merge under one holding of it, and runs
// are stopped after it is released. Call without a.mu.
Status loadTunnels(app& a);

}  // namespace orvane
