#include "startup/options.h"

#include <optional>

#include <fmt/format.h>

#include "base/numbers.h"
#include "base/strings.h"
#include "state/version.h"

namespace orvane {
namespace {

// Accepts just the listed spellings, so "tRUE" or "yes" fails. On failure *out is left as it was.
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

// Where a boolean option goes; nullptr for an option that takes no boolean.
bool* booleanOption(const std::string& name, options& opts, bool& version) {
  if (name == "no-window") return &opts.NoWindow;
  if (name == "tray") return &opts.Tray;
  if (name == "version") return &version;
  return nullptr;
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
    // The client takes no arguments besides its options: one would be a mistake (a value
    // without its option, say) that nothing would report. "--" ends the options.
    if (arg == "--") {
      if (i + 1 < args.size()) return fail(fmt::format("unexpected argument: {}", args[i + 1]));
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') return fail(fmt::format("unexpected argument: {}", arg));
    size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(fmt::format("bad flag syntax: {}", arg));
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "h" || name == "help") {
      result.outcome = optionsParse::Outcome::Help;
      return result;
    }
    if (bool* flag = booleanOption(name, result.opts, version)) {
      bool on = true;
      if (value && !parseBool(*value, &on)) {
        return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      }
      *flag = on;
    } else if (name == "port") {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -port");
        value = args[++i];
      }
      // Any 64-bit number with an optional sign; the port range is checked when listening.
      decimalNumber<int64_t> port = parseDecimal<int64_t>(*value, {.sign = true});
      if (!port.ok()) {
        bool outOfRange = port.fault == decimalNumber<int64_t>::Fault::range;
        return fail(fmt::format("invalid value \"{}\" for flag -port: {}", *value,
                                outOfRange ? "value out of range" : "parse error"));
      }
      result.opts.Port = port.value;
    } else {
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
  }
  // Only once every option has parsed: a mistake elsewhere on the line is still reported.
  if (version) result.outcome = optionsParse::Outcome::Version;
  return result;
}

std::string usageText(const std::string& program) {
  // Nothing ties these lines to parseOptions: a new option needs a branch there and an entry here.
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
