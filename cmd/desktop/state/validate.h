// The rules for every address the user can enter: the tunnel's local URL, the gateway's web base
// and the server the engine connects to, with the Vietnamese messages the user sees. Every
// operation here is a pure function of its arguments: it reads no application state and takes
// no lock, so any thread may call it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "state/messages.h"
#include "state/records.h"

namespace orvane {

// An accepted local URL.
struct localURLParts {
  std::string url;   // normal form: "http://localhost", "https://[::1]:8443", no trailing "/"
  std::string host;  // lower case, without brackets: "localhost", "::1"
  int port = 0;      // the explicit port, else 443 for https and 80 for http
};

// Accepts an HTTP(S) origin (scheme, host, optional port; a lone "/" path is dropped), after
// removing surrounding white space. Every refusal is state_text::kLocalURL, whatever the reason.
// Callers: tunnelLocalURL, validateWebBase, tunnel creation, the window's create page.
Result<localURLParts> parseLocalURL(std::string_view text);

// The local URL of a tunnel in normal form: `LocalURL` when it is set, otherwise
// "http://" + host + ":" + `LocalPort`, the host being `LocalHost` (or "127.0.0.1" when empty,
// bracketed when it holds ":"). Refusals are parseLocalURL's. Reads only those three fields.
Result<std::string> tunnelLocalURL(const remoteTunnel& tunnel);

// Accepts the gateway's web base by the local URL rules. The caller has already removed
// surrounding white space and trailing "/". A refusal reads state_text::kWebBasePrefix followed by
// the Local URL message, and carries parseLocalURL's error as its cause.
Status validateWebBase(std::string_view text);

// Accepts the engine's server address in one of two forms:
//  - "wss://" (exactly, lower case) and a URL with a host, any path, an optional port from 1 to
//    65535, and no user information, query or fragment: state_text::kWSSServer for everything but a
//    port out of range, which is state_text::kWSSPort;
//  - raw TLS "host:port" ("[v6]:port" for an IPv6 host): the port from 1 to 65535 and a
//    non-empty host without "/", "?", "#", "@", space, tab, CR or LF: state_text::kServer
//    otherwise.
// The caller has already removed surrounding white space (the settings endpoint) or passes the
// stored value (engine command line).
Status validateServer(std::string_view text);

// Display text of a tunnel's local side: for an "http" tunnel whose local URL is valid, that
// URL; otherwise `LocalHost` as stored (bracketed when it holds ":"), ":" and `LocalPort`.
// Never fails.
std::string localEndpoint(const remoteTunnel& tunnel);

}  // namespace orvane
