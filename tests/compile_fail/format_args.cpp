// Compiled by scripts/check-format-args, never linked. The message constants are format strings
// that {fmt} checks at compile time: with ORVANE_WRONG_COUNT a text is formatted with one
// argument too few, which every tree's compiler must refuse; without it, the same texts with
// their arguments, which must compile, so the refusal is known to come from the count alone.
// Both kinds of constant are used: a std::string_view (the client's texts) and a char array (the
// command line's).
#include <string>

#include <fmt/format.h>

#include "cli/messages.h"
#include "runner/messages.h"

namespace orvane {

std::string said(int status, const std::string& dir) {
#ifdef ORVANE_WRONG_COUNT
  return fmt::format(runner_text::kExitStatus) + fmt::format(cli_text::kNoDataDir);
#else
  return fmt::format(runner_text::kExitStatus, status) + fmt::format(cli_text::kNoDataDir, dir);
#endif
}

}  // namespace orvane
