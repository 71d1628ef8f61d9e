#include "startup/options.h"

#include <optional>
#include <fmt/format.h>
#include <limits>

#include "base/strings.h"
#include "startup/version.h"

namespace orvane {
namespace {

// A decimal integer with an optional sign. Leading zeros are decimal too ("08080" is 8080):
// a port written with a base prefix or in octal would listen somewhere else than the user
// read, so no other base is accepted.
bool parseInteger(const std::string& s, int64_t* out, bool* outOfRange) {
  *outOfRange = false;
  std::string_view v = s;
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return false;
  uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                            : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    auto d = static_cast<uint64_t>(c - '0');
    if (value > (limit - d) / 10) {
      *outOfRange = true;
      return false;
    }
    value = value * 10 + d;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

bool parseBool(const std::string& s, bool* out) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) {
    if (s == t) return (*out = true), true;
  }
  for (const char* f : kFalse) {
    if (s == f) return (*out = false), true;
  }
  return false;
}

}  // namespace

optionsParse parseOptions(const std::vector<std::string>& args) {
  optionsParse result;
  bool version = false;
  auto fail = [&](std::string message) {
    result.outcome = optionsParse::Outcome::Error;
    result.message = std::move(message);
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(fmt::format("bad flag syntax: {}", arg));
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") {
      result.outcome = optionsParse::Outcome::Help;
      return result;
    }
    if (name == "no-window" || name == "tray") {
      bool on = true;
      if (value && !parseBool(*value, &on)) {
        return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      }
      (name == "tray" ? result.opts.Tray : result.opts.NoWindow) = on;
    } else if (name == "version") {
      bool on = true;
      if (value && !parseBool(*value, &on)) {
        return fail(fmt::format("invalid boolean value \"{}\" for -version: parse error", *value));
      }
      version = on;
    } else if (name == "port") {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -port");
        value = args[++i];
      }
      bool outOfRange = false;
      if (!parseInteger(*value, &result.opts.Port, &outOfRange)) {
        return fail(fmt::format("invalid value \"{}\" for flag -port: {}", *value,
                                outOfRange ? "value out of range" : "parse error"));
      }
    } else {
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
  }
  // Only once every option has parsed: a mistake elsewhere on the line is still reported.
  if (version) result.outcome = optionsParse::Outcome::Version;
  return result;
}

std::string usageText(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -no-window\n"
      "    \trun without opening the desktop window\n"
      "  -port int\n"
      "    \tlocal control port (0 picks a free port)\n"
      "  -tray\n"
      "    \tstart with the window hidden; it shows from the notification area icon\n"
      "  -version\n"
      "    \tprint the version and exit\n",
      program);
}

std::string versionText() { return fmt::format("portwarren-orvane-desktop {}\n", kVersion); }

}  // namespace orvane
