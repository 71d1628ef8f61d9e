// Properties of the origin parser and its building blocks, on arbitrary bytes:
//  - SplitURL writes back exactly the text it accepted;
//  - whatever ParseOrigin accepts is in normal form and parses back to itself;
//  - every refusal is one of ParseOrigin's own messages;
//  - the IP parsers agree with the forms they are defined by.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tunnel/ip.h"
#include "tunnel/origin.h"
#include "tunnel/uri.h"

namespace {

// Compares the text, not the address, with each message ParseOrigin can refuse with. A new refusal
// message in the parser must be added to this list too, or the check on refusals reports it.
bool isOriginMessage(std::string_view e) {
  for (std::string_view m :
       {tunnel::kOriginNotExplicit, tunnel::kOriginInvalidURL, tunnel::kOriginNotBare,
        tunnel::kOriginBracketsNotIP, tunnel::kOriginInvalidHostname,
        tunnel::kOriginIPv6Unbracketed, tunnel::kOriginPortEmpty, tunnel::kOriginPortRange}) {
    if (e == m) return true;
  }
  return false;
}

// Checks the record and its written text separately, then feeds the text back through ParseOrigin.
// The checks on the text cover host and scheme together, so an upper-case letter left in either
// one is caught.
void checkNormalForm(const tunnel::URL& u, std::string_view input) {
  const std::string text = u.text();
  fuzzCheck(u.scheme == "http" || u.scheme == "https", "scheme is http or https", input);
  fuzzCheck(u.hasAuthority && !u.host.empty(), "origin has a host", input);
  fuzzCheck(!u.userinfo && u.path.empty() && !u.query && !u.fragment,
            "origin has nothing but scheme, host and port", input);
  // In an accepted origin only an IPv6 host contains a colon: host "::1" must have the flag set,
  // host "a.example" must not.
  fuzzCheck(u.bracketed == (u.host.find(':') != std::string::npos),
            "brackets exactly around IPv6 hosts", input);
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    fuzzCheck(!(c >= 'A' && c <= 'Z'), "normal form is lower case", input);
    fuzzCheck(b > 0x20 && b < 0x7f, "normal form is printable ASCII", input);
    fuzzCheck(c != '?' && c != '#' && c != '@' && c != '%' && c != '\\' && c != '_',
              "normal form holds no query, fragment, credentials or escapes", input);
  }
  fuzzCheck(text.back() != '/', "normal form has no trailing slash", input);
  if (u.port) {
    const std::string& p = *u.port;
    // A string of at most five characters also keeps the number well inside the range of long for
    // the conversion below.
    fuzzCheck(!p.empty() && p.size() <= 5 && p[0] != '0', "port has no leading zero", input);
    long v = std::stol(p);
    fuzzCheck(v >= 1 && v <= 65535, "port in range", input);
    // Port 443 may stay on http and port 80 on https; only the scheme's own default has to be
    // gone.
    fuzzCheck(!(u.scheme == "http" && v == 80) && !(u.scheme == "https" && v == 443),
              "default port dropped", input);
  }

  auto again = tunnel::ParseOrigin(text);
  fuzzCheck(again.ok(), "normal form is accepted", input);
  fuzzCheck(again.value().text() == text, "normal form parses back to itself", input);
  // Comparing the records as well as the texts catches a difference in fields that the written
  // form would not show.
  fuzzCheck(again.value() == u, "normal form parses back to the same record", input);
}

void checkIP(std::string_view input) {
  if (auto v4 = tunnel::ParseIPv4(input)) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned{(*v4)[0]}, unsigned{(*v4)[1]},
                          unsigned{(*v4)[2]}, unsigned{(*v4)[3]});
    fuzzCheck(std::string_view(buf, static_cast<size_t>(n)) == input,
              "an accepted IPv4 address is its own dotted-decimal form", input);
  }
  if (auto v6 = tunnel::ParseIPv6(input)) {
    // The full form of the same bytes parses to the same bytes.
    std::string full;
    // The longest piece is ":ffff", five characters and the NUL.
    char buf[8];
    // Two bytes make one group, high byte first: 0x20 and 0x01 print as "2001", while 0x00 and
    // 0xbc print as "bc". All eight groups are written out, so an input with "::" or an IPv4 tail
    // is compared with a parse that uses neither.
    for (size_t i = 0; i < v6->size(); i += 2) {
      std::snprintf(buf, sizeof buf, "%s%x", i ? ":" : "",
                    static_cast<unsigned>(((*v6)[i] << 8) | (*v6)[i + 1]));
      full += buf;
    }
    auto back = tunnel::ParseIPv6(full);
    fuzzCheck(back && *back == *v6, "IPv6 full form round trip", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto split = tunnel::SplitURL(input);
  if (split.ok()) fuzzCheck(split.value().text() == input, "SplitURL writes back its input", input);

  auto origin = tunnel::ParseOrigin(input);
  if (origin.ok()) {
    checkNormalForm(origin.value(), input);
  } else {
    fuzzCheck(isOriginMessage(origin.error()), "refusal uses an origin message", input);
  }

  // Runs on the whole input whatever ParseOrigin said, since a bare address such as "::1" is not
  // an origin.
  checkIP(input);
  return 0;
}
