// The engine's command line for one tunnel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "state/records.h"

namespace orvane {

// The arguments after the engine's path, each one separate: "--server" server "--proto" protocol
// "--token" token "--id" Name "--ui=false", then "--url" and the local URL in normal form for an
// "http" tunnel (11 in all), or "--host" LocalHost "--port" LocalPort for "tcp" and "udp" (13).
// The first failing check decides the error: the server address, the protocol, a "wss://" server
// with a tcp/udp tunnel, a control character (C0: NUL, line feed, ESC, ...; DEL; C1 in UTF-8:
// U+0080-U+009F) in the server, the token or the name, then the local side (a control in
// LocalHost last; the local URL is an origin, whose parser refuses a control anywhere in it). Reads
// only Name, Protocol, LocalHost, LocalPort and LocalURL of the tunnel; takes no lock. An empty
// token is allowed (the check-only call).
Result<std::vector<std::string>> engineArguments(std::string_view server, std::string_view token,
                                                 const remoteTunnel& tunnel);

// The one list of the tunnel fields the command line is made of: a record with the tunnel's ID
// and its Name, Protocol, LocalHost, LocalPort and LocalURL, every other field left empty. A run
// keeps this copy, so what it reports is what its engine was started with.
remoteTunnel commandLineFields(const remoteTunnel& tunnel);

// Whether two records of a tunnel give the engine the same command line (the ID aside). When
// they do not, a run started from one is out of date for the other: the synchronisation stops
// it, and a start that finds its tunnel changed meanwhile refuses.
bool sameCommandLine(const remoteTunnel& a, const remoteTunnel& b);

// Whether two records of a tunnel point the engine at the same local service: Protocol,
// LocalHost, LocalPort and LocalURL. What a tunnel marked to start by itself is checked
// against, since a change there publishes another service of this PC or its network.
bool sameLocalSide(const remoteTunnel& a, const remoteTunnel& b);

}  // namespace orvane
