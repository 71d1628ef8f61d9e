// Strict parsing of HTTP origins: a scheme ("http" or "https"), a host and an optional port,
// nothing else. Used wherever a program of this code base accepts the address of a web service
// (a tunnel's local service, the gateway's web API). Pure function, safe from any thread.
#pragma once

#include <string_view>

#include "tunnel/result.h"
#include "tunnel/uri.h"

namespace tunnel {

// The error texts of ParseOrigin, one per rule it enforces.
inline constexpr std::string_view kOriginNotExplicit =
    "origin must be an explicit HTTP or HTTPS URL";
inline constexpr std::string_view kOriginInvalidURL = "invalid origin URL";
inline constexpr std::string_view kOriginNotBare =
    "origin requires http(s), a host, and no credentials, query, fragment or base path";
inline constexpr std::string_view kOriginBracketsNotIP = "brackets require an IPv6 origin address";
inline constexpr std::string_view kOriginInvalidHostname = "invalid origin hostname";
inline constexpr std::string_view kOriginIPv6Unbracketed = "IPv6 origin must be bracketed";
inline constexpr std::string_view kOriginPortEmpty = "origin port is empty";
inline constexpr std::string_view kOriginPortRange = "origin port must be between 1 and 65535";

// Parses `text` as an origin and returns it in normal form: the scheme and host in lower case
// (`host` holds no brackets; `bracketed` is set when it is an IPv6 address), `port` only when it
// differs from the scheme's default (80 for http, 443 for https) and written without leading
// zeros; no user information, an empty path, no query, no fragment. Its text() is the normal
// form, e.g. "http://localhost", "https://[::1]:8443", and ParseOrigin(u.text()) gives the same.
//
// Refused, with the first failing rule deciding the message:
//  - empty text, surrounding white space, CR, LF, tab or "\"            kOriginNotExplicit
//  - text that SplitURL refuses                                          kOriginInvalidURL
//  - another scheme, no "//" authority, no host, user information, a
//    query (even "?"), a "#", or a path other than "" and "/"            kOriginNotBare
//  - brackets around anything but an IPv4 or IPv6 address (no zone)     kOriginBracketsNotIP
//  - a host holding " ", "%", "/", "?", "#" or "@"                       kOriginInvalidHostname
//  - a host holding ":" that is not a bracketed IPv6 address             kOriginIPv6Unbracketed
//  - a host that is neither dotted-decimal IPv4 nor a DNS name of
//    letters, digits and "-" (labels of 1 to 63, at most 253 in all,
//    one trailing "." allowed and kept)                                  kOriginInvalidHostname
//  - a ":" without digits                                                kOriginPortEmpty
//  - a port outside 1 to 65535                                           kOriginPortRange
// An IPv4 address in brackets is accepted and loses its brackets.
Result<URL> ParseOrigin(std::string_view text);

}  // namespace tunnel
