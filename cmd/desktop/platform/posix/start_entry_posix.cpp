/*
 * Turns starting at login on or off through one file in the autostart folder of the user's
 * configuration. The entry's text is built from the program path, and the same text serves for
 * writing and for checking, so the file itself is the only state.
 */
#include <fmt/format.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/start_entry.h"

namespace orvane::platform {

namespace {

Result<std::string> autostartDir() {
  Result<std::string> config = userConfigDir();
  if (!config.ok()) return config.error();
  return joinPath(config.value(), "autostart");
}

}  // namespace

Result<bool> startEntryOn(std::string_view exe) {
  Result<std::string> dir = autostartDir();
  if (!dir.ok()) return dir.error();
  Result<std::optional<std::string>> text =
      readFileIfExists(joinPath(dir.value(), kAutostartFileName));
  if (!text.ok()) return text.error();
  // The whole text must match, so an entry written for another path of the program reads as off.
  return text.value().has_value() && *text.value() == autostartDesktopFile(exe);
}

Status setStartEntry(bool on, std::string_view exe) {
  Result<std::string> dir = autostartDir();
  if (!dir.ok()) return dir.error();
  const std::string path = joinPath(dir.value(), kAutostartFileName);
  if (!on) {
    // The removal reports nothing, so the file is looked for again to notice one that is still
    // there.
    removeFileQuietly(path);
    Result<std::optional<std::string>> left = readFileIfExists(path);
    if (left.ok() && left.value().has_value()) return Error(fmt::format("cannot remove {}", path));
    return {};
  }
  if (Status s = createDirectories(dir.value()); !s.ok()) return s;
  // Written beside and renamed over, so a reader never sees half an entry.
  const std::string temp = path + ".tmp";
  if (Status s = writeFileDurably(temp, autostartDesktopFile(exe)); !s.ok()) return s;
  if (Status s = replaceFile(temp, path); !s.ok()) {
    removeFileQuietly(temp);
    return s;
  }
  return {};
}

}  // namespace orvane::platform
