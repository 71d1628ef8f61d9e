// Command-line options of the client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

struct options {
  bool NoWindow = false;  // "no-window"
  bool Tray = false;      // "tray": window mode with the window hidden until asked for
  int64_t Port = 0;       // "port"; range is checked when listening
};

struct optionsParse {
  // Version: "-version" was given (and nothing was wrong); the caller prints versionText().
  enum class Outcome { Run, Help, Version, Error } outcome = Outcome::Run;
  options opts;
  std::string message;  // for Error: what was wrong (printed before the usage text)
};

// Parses the arguments after the program name. Options take one or two dashes; the value of
// "port" follows as the next argument or after "=". Any other argument is an error, also after
// "--", which ends the options.
optionsParse parseOptions(const std::vector<std::string>& args);

// The usage text listing every option with its help text.
std::string usageText(const std::string& program);

// "portwarren-orvane-desktop <version>" and a line end: what "-version" prints.
std::string versionText();

}  // namespace orvane
