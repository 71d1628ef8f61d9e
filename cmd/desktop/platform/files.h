// File operations with the platform's own error texts ("open <path>: <reason>").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::platform {

// The whole file; nullopt when it does not exist.
Result<std::optional<std::string>> readFileIfExists(const std::string& path);

// Creates the folder and any missing parents (mode 0755 where the platform has modes).
Status createDirectories(const std::string& path);

// Creates or truncates the file, owner-only (0600 where the platform has modes), writes data
// and makes sure it has reached the disk before returning.
Status writeFileDurably(const std::string& path, std::string_view data);

// Appends data to the file in one write, creating it owner-only (0600 where the platform has
// modes) when missing; the file is closed again before returning.
Status appendToFile(const std::string& path, std::string_view data);

// Renames from over to, replacing an existing file; the rename itself is made durable.
Status replaceFile(const std::string& from, const std::string& to);

// Deletes the file; errors are ignored.
void removeFileQuietly(const std::string& path);

}  // namespace orvane::platform
