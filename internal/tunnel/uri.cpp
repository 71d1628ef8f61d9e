/*
 * Takes a URI apart from the outside in: the scheme comes off the front, the fragment and then the
 * query off the back, then the authority, and what remains is the path. The helpers work on views
 * into the caller's text, and a piece is copied into the URL after its characters have passed
 * their check. A helper reports failure as a non-empty string, which SplitURL turns into a failed
 * Result, so a half-filled URL is not returned. The writers put back the delimiters that the flags
 * and optionals recorded, which keeps the round trip exact.
 */
#include "tunnel/uri.h"

#include <cstddef>

namespace tunnel {
namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(unsigned char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Checks that every character of `s` is allowed by `allowed`, a percent escape or a byte from
// 0x80 up. Returns an English error text, or "" when the component is fine.
template <class Pred>
std::string checkComponent(std::string_view s, std::string_view what, Pred allowed) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Plain char may be signed: without the cast a byte such as 0xC3 could be negative and miss
    // the 0x80 test below.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // The length test comes first so that the two reads stay inside the view. For "%4", i + 2 is
      // 2 and so is the size: refused. For "%41" the size is 3, and both digits are read.
      if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
          !isHex(static_cast<unsigned char>(s[i + 2]))) {
        return "invalid percent escape in " + std::string(what);
      }
      i += 2;
      continue;
    }
    if (c >= 0x80 || allowed(c)) continue;
    return "invalid character in " + std::string(what);
  }
  return "";
}

bool userinfoChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
// ":" is here because the port is split at the last ":" (see uri.h).
bool hostChar(unsigned char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
// Used without checkComponent, so "%" is an ordinary character here and bytes from 0x80 up are
// refused.
bool literalChar(unsigned char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%';
}
bool pathChar(unsigned char c) {
  return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/';
}
// Serves the fragment too. "#" is left out, so a second "#" is an error inside the fragment.
bool queryChar(unsigned char c) { return pathChar(c) || c == '?'; }

// The scheme's length when `text` starts with scheme ":", else 0.
size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(static_cast<unsigned char>(text[0]))) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // "localhost:8080" returns 9 here: a host and port without "//" reads as a scheme and a path.
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Splits the authority into user information, host and port.
std::string splitAuthority(std::string_view authority, URL& u) {
  // The last "@" splits, so in "a@b@c" the user information is "a@b", which userinfoChar then
  // refuses.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    if (auto err = checkComponent(user, "user information", userinfoChar); !err.empty()) return err;
    u.userinfo = std::string(user);
    authority.remove_prefix(at + 1);
  }

  std::string_view rest;  // what follows the host: "" or ":" and the port
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view literal = authority.substr(1, close - 1);
    for (char ch : literal) {
      if (!literalChar(static_cast<unsigned char>(ch))) return "invalid character in IP literal";
    }
    u.host = std::string(literal);
    u.bracketed = true;
    rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return "unexpected text after ']' in host";
  } else {
    size_t colon = authority.rfind(':');
    // Without a colon the count is npos and the host is the whole authority. "fe80::1:8080" has
    // its last colon at 7, which leaves "fe80::1".
    std::string_view host = authority.substr(0, colon);
    if (auto err = checkComponent(host, "host", hostChar); !err.empty()) return err;
    u.host = std::string(host);
    if (colon != std::string_view::npos) rest = authority.substr(colon);
  }

  if (!rest.empty()) {
    // Both branches leave `rest` empty or starting with ":". A bare ":" therefore stores an empty
    // port, which differs from no port.
    std::string_view port = rest.substr(1);
    for (char ch : port) {
      if (!isDigit(static_cast<unsigned char>(ch))) return "invalid port";
    }
    u.port = std::string(port);
  }
  return "";
}

}  // namespace

std::string URL::authority() const {
  std::string out;
  if (userinfo) out += *userinfo + "@";
  out += bracketed ? "[" + host + "]" : host;
  if (port) out += ":" + *port;
  return out;
}

std::string URL::text() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (hasAuthority) out += "//" + authority();
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<URL> SplitURL(std::string_view text) {
  for (char ch : text) {
    if (isControl(static_cast<unsigned char>(ch))) return fail("control character in URL");
  }

  URL u;
  std::string_view rest = text;

  if (size_t n = schemeLength(rest); n > 0) {
    u.scheme = std::string(rest.substr(0, n));
    rest.remove_prefix(n + 1);
  }

  // Fragment and query first: "#" and "?" end every earlier component.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (auto err = checkComponent(fragment, "fragment", queryChar); !err.empty()) return fail(err);
    u.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  // With the fragment already cut off, a "?" inside it cannot start a query. The first "?" splits;
  // later ones stay in the query.
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (auto err = checkComponent(query, "query", queryChar); !err.empty()) return fail(err);
    u.query = std::string(query);
    rest = rest.substr(0, question);
  }

  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    u.hasAuthority = true;
    if (auto err = splitAuthority(authority, u); !err.empty()) return fail(err);
    // The path keeps its leading "/". The npos case needs its own branch because substr throws
    // when it starts past the end.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (u.scheme.empty()) {
    // A relative path whose first segment holds ":" would read back as a scheme.
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) return fail("missing scheme before ':'");
  }

  if (auto err = checkComponent(rest, "path", pathChar); !err.empty()) return fail(err);
  u.path = std::string(rest);
  return u;
}

}  // namespace tunnel
