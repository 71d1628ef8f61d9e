// What the command line writes for people. Texts of the client itself (the API's errors) and of
// the gateway (names, addresses) are put in as they come, then escaped as the logs are.
#pragma once

namespace orvane::cli_text {

inline constexpr char kUsage[] =
    "usage:\n"
    "  {0} status [--json]\n"
    "  {0} login --username NAME [--remember] [--password-stdin]\n"
    "  {0} logout\n"
    "  {0} start TUNNEL\n"
    "  {0} stop TUNNEL\n"
    "  {0} check TUNNEL\n"
    "  {0} logs TUNNEL\n"
    "  {0} autostart TUNNEL on|off\n"
    "  {0} quit\n"
    "TUNNEL is a tunnel's name or id. The client is the one running with the data directory\n"
    "PORTWARRENORVANE_DATA_DIR, or the default folder when that is not set.\n"
    "Exit status: 0 done, 1 refused or failed, 2 bad usage, 3 no client running.\n";

inline constexpr char kNotRunning[] =
    "No Portwarren Orvane client is running with the data directory {}.\n"
    "Start one with \"portwarren-orvane-desktop -no-window\" (or open the desktop app) with the\n"
    "same PORTWARRENORVANE_DATA_DIR, then try again.\n";

inline constexpr char kNoDataDir[] = "cannot resolve the data directory: {}\n";
inline constexpr char kChannelFailed[] = "cannot reach the client: {}\n";
inline constexpr char kConnectTimedOut[] =
    "the client did not take the connection within {} s (it may be stuck, or busy with other "
    "connections)";
inline constexpr char kTimedOut[] = "the client did not answer within {} s";
inline constexpr char kClosedEarly[] = "the client closed the connection before it answered";
inline constexpr char kBadReply[] = "the client's reply cannot be read";
inline constexpr char kRefusedWithoutText[] = "the client refused the request (status {})";

inline constexpr char kUnknownCommand[] = "unknown command \"{}\"";
inline constexpr char kMissingTunnel[] = "{} needs a tunnel's name or id";
inline constexpr char kUnexpectedArgument[] = "unexpected argument \"{}\"";
inline constexpr char kNeedsUsername[] = "login needs --username NAME";
inline constexpr char kOnOrOff[] = "autostart needs on or off after the tunnel";

inline constexpr char kPasswordPrompt[] = "Password: ";
inline constexpr char kNoPassword[] = "no password given";
inline constexpr char kNoTerminal[] =
    "cannot read the password: {} (use --password-stdin to give it on standard input)";

inline constexpr char kNoSuchTunnel[] = "no tunnel has the name or id \"{}\"";
inline constexpr char kAmbiguousTunnel[] = "{} tunnels are named \"{}\"; give one of their ids: {}";

inline constexpr char kSignedInAs[] = "Signed in as {}";
inline constexpr char kNotSignedIn[] = "Not signed in";
inline constexpr char kRestoring[] = "Not signed in yet: the remembered session is being restored";
inline constexpr char kNoTunnels[] = "No tunnels.";
inline constexpr char kEngineError[] = "Engine: {}";
inline constexpr char kSignedInWithTunnels[] = "Signed in as {}; {} tunnel(s).";
inline constexpr char kSignedOut[] = "Signed out.";
inline constexpr char kQuitting[] = "The client is ending.";
inline constexpr char kAutoOn[] = "{}: starts with the client after each sign-in";
inline constexpr char kAutoOff[] = "{}: no longer starts with the client";
inline constexpr char kRunState[] = "{}: {}";
inline constexpr char kNoLogLines[] = "No log lines ({}).";
inline constexpr char kCheckStep[] = "{:<8} {}: {}";

}  // namespace orvane::cli_text
