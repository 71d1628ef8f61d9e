#include "behaviour.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::devengine {
namespace {

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into the caller's characters, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The whole text must be the number; from_chars alone would accept "3x".
template <typename Number>
bool readNumber(std::string_view text, Number& number) {
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, number);
  return !text.empty() && ec == std::errc() && stop == end;
}

// The code is written before its range is checked, so 256 is stored and still refused; use it only
// when the result is true.
bool readExitCode(std::string_view text, int& code) {
  return readNumber(text, code) && code >= 0 && code <= 255;
}

// Decimal, or hexadecimal after "0x" (the way Windows status codes are written: 0xC0000005).
bool readStatusCode(std::string_view text, std::uint32_t& code) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    // With base 16, from_chars does not skip a "0x" itself and would stop at the x.
    text.remove_prefix(2);
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, code, 16);
    return !text.empty() && ec == std::errc() && stop == end;
  }
  return readNumber(text, code);
}

}  // namespace

Behaviour parseBehaviour(std::string_view text, std::vector<std::string>& warnings) {
  Behaviour behaviour;
  for (const std::string_view item : split(text, ',')) {
    if (item.empty()) continue;
    // Only the first equals sign separates, so "prefix=a=b" has the value "a=b".
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
    const bool hasValue = eq != std::string_view::npos;
    bool usable = true;
    if (name == "version" && hasValue) {
      behaviour.version = value;
    } else if (name == "caps" && hasValue) {
      // The list replaces the default capabilities, so "caps=" leaves none.
      behaviour.capabilities.clear();
      for (const std::string_view capability : split(value, ';')) {
        if (!capability.empty()) behaviour.capabilities.emplace_back(capability);
      }
    } else if (name == "prefix" && hasValue) {
      behaviour.prefix = value;
    } else if (name == "version-exit" && hasValue) {
      int code = 0;
      usable = readExitCode(value, code);
      if (usable) behaviour.version_exit = code;
    } else if (name == "exit-after" && hasValue) {
      const std::size_t colon = value.find(':');
      ExitAfter exitAfter;
      // The colon test must come first: without a colon, colon + 1 wraps to 0 and the whole value
      // would be read as the code. The isfinite test is needed because from_chars accepts "inf".
      usable = colon != std::string_view::npos &&
               readNumber(value.substr(0, colon), exitAfter.seconds) &&
               std::isfinite(exitAfter.seconds) && exitAfter.seconds >= 0 &&
               readStatusCode(value.substr(colon + 1), exitAfter.code);
      if (usable) behaviour.exit_after = exitAfter;
    } else if (item == "version-hang") {
      behaviour.version_hang = true;
    } else if (item == "child") {
      behaviour.child = true;
    } else if (item == "flood") {
      behaviour.flood = true;
    } else if (item == "no-newline") {
      behaviour.no_newline = true;
    } else {
      warnings.push_back("ignoring unknown " + std::string(kBehaviourVariable) + " item \"" +
                         std::string(item) + "\"");
      continue;
    }
    if (!usable) {
      warnings.push_back("ignoring " + std::string(kBehaviourVariable) + " item \"" +
                         std::string(item) + "\": bad value");
    }
  }
  return behaviour;
}

void hideCapabilities(Behaviour& behaviour, std::string_view names) {
  for (const std::string_view name : split(names, ',')) {
    std::erase(behaviour.capabilities, name);
  }
}

}  // namespace orvane::devengine
