#include "tunnel/origin.h"

#include <cstddef>
#include <string>

#include "tunnel/ip.h"

namespace tunnel {
namespace {

// UTF-8 encodings of the non-ASCII white space characters (Unicode White_Space): NEL, NBSP,
// OGHAM SPACE MARK, U+2000..U+200A, LINE and PARAGRAPH SEPARATOR, NNBSP, MMSP, IDEOGRAPHIC SPACE.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when removing surrounding white space would change `text`.
bool hasSurroundingSpace(std::string_view text) {
  // front() and back() may not be called on an empty view.
  if (text.empty()) return false;
  if (isASCIISpace(text.front()) || isASCIISpace(text.back())) return true;
  for (std::string_view w : kWideSpaces) {
    if (text.substr(0, w.size()) == w) return true;
    // The size test must come first, as the subtraction would wrap around for a text shorter than
    // the space. The prefix test above needs none, because substr simply stops at the end.
    if (text.size() >= w.size() && text.substr(text.size() - w.size()) == w) return true;
  }
  return false;
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Upper-case letters fail here, so the host has to go through lowerASCII first. The limits of 63
// for a label and 253 for a name are those of DNS.
bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A lower-case DNS name; one trailing "." is allowed.
bool validHostname(std::string_view host) {
  // Takes off one dot only: "a.example." passes, but "a.example.." still ends in an empty label
  // and fails.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    // For the last label dot is npos, and the huge length that results is cut by substr to the
    // rest of the host.
    if (!validLabel(host.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Failure failWith(std::string_view message) { return fail(std::string(message)); }

}  // namespace

Result<URL> ParseOrigin(std::string_view text) {
  if (text.empty() || hasSurroundingSpace(text) ||
      text.find_first_of("\r\n\t\\") != std::string_view::npos) {
    return failWith(kOriginNotExplicit);
  }

  auto split = SplitURL(text);
  if (!split.ok()) return failWith(kOriginInvalidURL);
  const URL& u = split.value();

  std::string scheme = lowerASCII(u.scheme);
  // Userinfo, query and fragment are tested for being present, not for having content, so a lone
  // "?" at the end is refused as well.
  if ((scheme != "http" && scheme != "https") || !u.hasAuthority || u.authority().empty() ||
      u.host.empty() || u.userinfo || u.query || u.fragment ||
      text.find('#') != std::string_view::npos || (!u.path.empty() && u.path != "/")) {
    return failWith(kOriginNotBare);
  }

  const std::string authority = u.authority();
  const std::string host = lowerASCII(u.host);

  // Comes before the other host checks so that "[localhost]" gets the message about brackets
  // rather than one about the hostname.
  if (authority.find_first_of("[]") != std::string::npos && !IsIPLiteral(host)) {
    return failWith(kOriginBracketsNotIP);
  }
  // Also comes before the colon test, so an unbracketed host with both "%" and ":" gets the
  // hostname message.
  if (host.find_first_of(" %/?#@") != std::string::npos) return failWith(kOriginInvalidHostname);
  if (host.find(':') != std::string::npos) {
    if (!ParseIPv6(host) || authority.front() != '[') return failWith(kOriginIPv6Unbracketed);
  } else if (!ParseIPv4(host) && !validHostname(host)) {
    return failWith(kOriginInvalidHostname);
  }

  std::optional<std::string> port;
  if (u.port) {
    // A colon with nothing after it is an error of its own, not the same as having no port.
    if (u.port->empty()) return failWith(kOriginPortEmpty);
    std::string_view digits = *u.port;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // Leading zeros are gone by now, so "00080" counts as two digits and "000" has become "0",
    // which is refused. At most five digits reach the loop, which keeps value at 99999 or less.
    bool inRange = digits.size() <= 5 && digits != "0";
    long value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') inRange = false;
      if (!inRange) break;
      value = value * 10 + (c - '0');
    }
    if (!inRange || value > 65535) return failWith(kOriginPortRange);
    bool isDefault = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    // Stores the stripped digits, so "08080" and "8080" give the same origin.
    if (!isDefault) port = std::string(digits);
  }

  // The path is left empty, which is how a single "/" after the authority disappears.
  URL out;
  out.scheme = scheme;
  out.hasAuthority = true;
  out.host = host;
  out.bracketed = host.find(':') != std::string::npos;
  out.port = port;
  return out;
}

}  // namespace tunnel
