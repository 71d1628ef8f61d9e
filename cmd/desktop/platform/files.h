// File operations with the platform's own error texts ("open <path>: <reason>").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvane::platform {

// The whole file; nullopt when it does not exist.
Result<std::optional<std::string>> readFileIfExists(const std::string& path);

// Creates the folder and any missing parents (mode 0755 where the platform has modes).
Status createDirectories(const std::string& path);

// Writes a new file, owner-only (0600 where the platform has modes), with data and makes sure it
// has reached the disk before returning. What was at the path is replaced, never written through:
// an old file or a link (symbolic link, junction) is removed first, the link itself and not what
// it points to, and the new file is created exclusively, so an entry planted in between fails
// the write. Something that cannot be removed (a folder) fails it with the path in the error.
Status writeFileDurably(const std::string& path, std::string_view data);

// Appends data to the file in one write, creating it owner-only (0600 where the platform has
// modes) when missing; the file is closed again before returning.
Status appendToFile(const std::string& path, std::string_view data);

// Renames from over to, replacing an existing file; the rename itself is made durable.
Status replaceFile(const std::string& from, const std::string& to);

// The size of the file in bytes; nullopt when it does not exist.
Result<std::optional<uint64_t>> fileSize(const std::string& path);

// The last n bytes of the file (all of it when it is shorter); empty when it does not exist.
Result<std::string> readFileTail(const std::string& path, size_t n);

// The names of the entries of a folder (files and folders alike, without "." and ".."), in no
// particular order.
Result<std::vector<std::string>> listFolder(const std::string& path);

// Deletes the file; errors are ignored.
void removeFileQuietly(const std::string& path);

// Success when the file's attributes can be read; otherwise the platform's error (a missing file
// included).
Status examineFile(const std::string& path);

// Lets only the owner read, write and run the file (mode 0700); nothing to do on Windows, where
// any file can be started.
Status makeOwnerExecutable(const std::string& path);

// A regular file opened for reading and held open, so that what is read through it and what
// Process::start runs from it (ProcessSpec::executable) are that one file, whatever happens to its
// name meanwhile. On POSIX it is a descriptor (opened with O_NOFOLLOW and close-on-exec): another
// file may still be renamed over the name, but that changes neither what is read nor what runs
// (a process that opens this same file for writing could still change its bytes in place).
// On Windows it is a handle that shares reading only: while it is held, the file cannot be
// opened for writing, renamed or deleted, and nothing can be renamed over it.
class HeldFile {
 public:
  // The file at `path`; nullptr when there is none (no such file or folder). A symbolic link, a
  // folder or any other file that is not a regular one is refused with an error, as is every other
  // failure to open it.
  static Result<std::unique_ptr<HeldFile>> openIfExists(const std::string& path);

  virtual ~HeldFile() = default;

  // The path it was opened from.
  virtual const std::string& path() const = 0;
  // Reads up to n bytes from offset; 0 at the end of the file. The platform's error otherwise.
  virtual Result<size_t> readAt(uint64_t offset, char* buf, size_t n) = 0;
  // The descriptor or HANDLE, for the platform's halves only.
  virtual intptr_t native() const = 0;
};

// A file written piece by piece, for data too large to hold in memory. The destructor closes it
// quietly when close() was not called; one thread at a time.
class FileWriter {
 public:
  virtual ~FileWriter() = default;

  // Creates a new file in place of whatever is at the path, as writeFileDurably does (0600
  // where the platform has modes).
  static Result<std::unique_ptr<FileWriter>> create(const std::string& path);

  virtual Status write(std::string_view data) = 0;
  // Closes the file and reports a failure to close; repeated calls are harmless.
  virtual Status close() = 0;
};

}  // namespace orvane::platform
