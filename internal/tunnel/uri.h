// A splitter for the generic URI syntax of RFC 3986 (section 3):
//
//   [scheme ":"] ["//" [userinfo "@"] host [":" port]] path ["?" query] ["#" fragment]
//
// It checks the structure and the characters of each component and keeps every component as
// written: no percent-decoding, no case folding, no dot-segment removal. What a component means
// (which schemes, which hosts) is for the caller to decide. Pure functions, safe from any thread.
//
// Refused: ASCII control characters (0x00-0x1F, 0x7F) anywhere; a "%" not followed by two
// hexadecimal digits (outside an IP literal); characters the grammar does not allow in their
// component (for example a space, "<", "\" or "{"); a port with anything but digits; a
// relative reference whose first path segment holds ":" (it would read as a scheme).
//
// Deliberate leniencies, each so that a caller can give a precise message instead of a generic
// one:
//  - Bytes from 0x80 up are accepted in user information, host names, path, query and fragment
//    (internationalised text is the caller's business).
//  - Without brackets, the port is what follows the LAST ":" of the host-and-port text, and the
//    host keeps any earlier ":" (an unbracketed IPv6 address is split, not refused).
//  - The text between "[" and "]" is taken as a literal whatever address it holds; it may only
//    contain unreserved characters, sub-delimiters, ":" and "%" (for zones), and after "]" only
//    ":" and the port may follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tunnel/result.h"

namespace tunnel {

struct URL {
  std::string scheme;                   // as written; empty for a relative reference
  bool hasAuthority = false;            // the "//" authority is present (possibly empty)
  std::optional<std::string> userinfo;  // text before "@", when there is an "@"
  std::string host;                     // without brackets and without the port
  bool bracketed = false;               // host was written as "[...]"
  std::optional<std::string> port;      // text after the port ":"; "" for a ":" without digits
  std::string path;
  std::optional<std::string> query;     // text after "?", when there is a "?" (even a bare one)
  std::optional<std::string> fragment;  // text after "#", when there is a "#"

  // [userinfo "@"] host [":" port], the host in brackets when it was bracketed.
  std::string authority() const;
  // The URL written out again; SplitURL(text).value().text() == text for every accepted text.
  std::string text() const;

  bool operator==(const URL&) const = default;
};

// Splits `text` into its components, or says in English why it does not follow the syntax.
Result<URL> SplitURL(std::string_view text);

}  // namespace tunnel
