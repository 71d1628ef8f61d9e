// Properties of the application's address validators, on arbitrary bytes:
//  - validateServer refuses only with its three messages, and what it accepts holds none of the
//    characters its rules exclude (line breaks, tabs, spaces, query, fragment, credentials in the
//    host) and a port from 1 to 65535;
//  - parseLocalURL accepts its own normal form unchanged, with a port from 1 to 65535, and
//    validateWebBase accepts exactly what parseLocalURL accepts;
//  - tunnelLocalURL and localEndpoint never fail or crash on any host and port.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "state/records.h"
#include "state/validate.h"
#include "tunnel/uri.h"

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool portInRange(std::string_view s) {
  if (!allDigits(s)) return false;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() > 5) return false;
  long v = std::stol(std::string(s));
  return v >= 1 && v <= 65535;
}

void checkServer(std::string_view input) {
  orvane::Status s = orvane::validateServer(input);
  if (!s.ok()) {
    const std::string& e = s.error().text();
    fuzzCheck(e == orvane::state_text::kServer || e == orvane::state_text::kWSSServer ||
                  e == orvane::state_text::kWSSPort,
              "refusal uses a server message", input);
    return;
  }
  fuzzCheck(input.find_first_of("\r\n\t ?#") == std::string_view::npos,
            "accepted server holds no line break, tab, space, query or fragment", input);
  if (input.substr(0, 6) == "wss://") {
    for (char c : input) {
      unsigned char b = static_cast<unsigned char>(c);
      fuzzCheck(b >= 0x20 && b != 0x7f, "accepted WSS server holds no control character", input);
    }
    auto u = tunnel::SplitURL(input);
    fuzzCheck(u.ok() && !u.value().host.empty() && !u.value().userinfo,
              "accepted WSS server has a host and no credentials", input);
    if (u.value().port) fuzzCheck(portInRange(*u.value().port), "WSS port in range", input);
    return;
  }
  size_t colon = input.rfind(':');
  fuzzCheck(colon != std::string_view::npos && colon > 0, "raw server has host and port", input);
  fuzzCheck(portInRange(input.substr(colon + 1)), "raw server port in range", input);
  fuzzCheck(input.find_first_of("/@") == std::string_view::npos,
            "raw server holds no path or credentials", input);
  std::string_view host = input.substr(0, colon);
  if (host.front() == '[') {
    fuzzCheck(host.size() > 2 && host.back() == ']', "bracketed host is closed", input);
  } else {
    fuzzCheck(host.find_first_of(":[]") == std::string_view::npos,
              "unbracketed host holds no colon or bracket", input);
  }
}

void checkLocalURL(std::string_view input) {
  auto parsed = orvane::parseLocalURL(input);
  orvane::Status web = orvane::validateWebBase(input);
  fuzzCheck(parsed.ok() == web.ok(), "validateWebBase follows parseLocalURL", input);
  if (!parsed.ok()) {
    fuzzCheck(parsed.error().text() == orvane::state_text::kLocalURL, "Local URL message", input);
    fuzzCheck(web.error().cause() != nullptr &&
                  web.error().text() == std::string(orvane::state_text::kWebBasePrefix) +
                                            std::string(orvane::state_text::kLocalURL),
              "web base message wraps the Local URL message", input);
    return;
  }
  const orvane::localURLParts& p = parsed.value();
  fuzzCheck(p.port >= 1 && p.port <= 65535, "local port in range", input);
  fuzzCheck(!p.host.empty() && p.host.find_first_of("[] \t\r\n") == std::string::npos,
            "local host without brackets or spaces", input);
  auto again = orvane::parseLocalURL(p.url);
  fuzzCheck(again.ok() && again.value().url == p.url && again.value().host == p.host &&
                again.value().port == p.port,
            "normal local URL parses back to itself", input);
}

void checkTunnel(std::string_view input) {
  // The first two bytes make the port (0 to 65535, so both ends of the range are reached); the
  // rest is the local host.
  if (input.size() < 2) return;
  orvane::remoteTunnel t;
  t.Protocol = orvane::tunnelProtocol::http;
  t.LocalPort = (static_cast<unsigned char>(input[0]) << 8) | static_cast<unsigned char>(input[1]);
  t.LocalHost = std::string(input.substr(2));
  auto url = orvane::tunnelLocalURL(t);
  std::string shown = orvane::localEndpoint(t);
  if (url.ok()) {
    fuzzCheck(shown == url.value(), "localEndpoint shows the local URL", input);
    auto again = orvane::parseLocalURL(url.value());
    fuzzCheck(again.ok() && again.value().url == url.value(), "local URL is normal", input);
  } else {
    fuzzCheck(url.error().text() == orvane::state_text::kLocalURL, "Local URL message", input);
    fuzzCheck(shown.size() >= 2 && shown.find(':') != std::string::npos,
              "fallback shows host and port", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkServer(input);
  checkLocalURL(input);
  checkTunnel(input);
  return 0;
}
