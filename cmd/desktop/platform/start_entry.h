// The per-user start entry: what makes the system start the client when the user signs in.
//
// On Windows it is the value "PortwarrenOrvane" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run, whose data `runValueData` gives: the
// executable in double quotes and "-tray" (window mode, the window hidden). On POSIX it is the
// XDG autostart file "portwarren-orvane.desktop" in the "autostart" folder of the user's
// configuration folder (platform/paths.h), whose text `autostartDesktopFile` gives: the client
// with "-no-window".
//
// The entry is "on" only when it starts exactly the executable given: an entry written for
// another path (the program was moved) reads as off, and turning it on rewrites it. Any thread;
// two calls at once may interleave (the last write wins).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

inline constexpr std::string_view kRunValueName = "PortwarrenOrvane";
inline constexpr std::string_view kAutostartFileName = "portwarren-orvane.desktop";

// Whether the entry exists and starts `exe` (a full path). Errors only when the entry cannot be
// read; a missing entry is off.
Result<bool> startEntryOn(std::string_view exe);

// Writes the entry for `exe`, replacing whatever was there, or removes it (an absent entry is no
// error).
Status setStartEntry(bool on, std::string_view exe);

// The Run value's data for `exe`: "\"<exe>\" -tray".
std::string runValueData(std::string_view exe);

// The autostart file's text for `exe`: a desktop entry of type Application whose Exec line runs
// `exe` with "-no-window". The path is quoted and escaped by the desktop entry rules, so spaces,
// quotes, "$", "`", "\" and "%" in it survive.
std::string autostartDesktopFile(std::string_view exe);

}  // namespace orvane::platform
