#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/win32/handle.h"
#include "platform/win32/path_root.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace orvane::platform {
namespace {

// Opens a new file at path in place of whatever was there: an old file or a link is deleted
// first (a symbolic link or junction itself, never what it points to), and the file is created
// with CREATE_NEW, which fails on any entry planted between the two steps instead of opening it,
// and without following a reparse point. Others may read the file while it is written, never
// write or delete it. A folder at path is an error.
Result<UniqueHandle> createFreshFile(const std::string& path) {
  std::wstring wide = toWide(path);
  if (!::DeleteFileW(wide.c_str())) {
    DWORD err = ::GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      return winError("remove", path, err);
  }
  UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return winError("open", path, ::GetLastError());
  return file;
}

}  // namespace

// A missing file or folder is a success with an empty optional, while an existing empty file gives
// an optional holding an empty string, so callers can tell the two apart.
Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  UniqueHandle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // Saved at once, since a later Win32 call may overwrite the thread's last error.
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return std::optional<std::string>();
    }
    return winError("open", path, err);
  }
  std::string data;
  LARGE_INTEGER size;
  // The size only serves to reserve memory. The loop below reads until a successful read returns
  // no bytes, so a failed query or a file that grows meanwhile does no harm.
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    data.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) {
      return winError("read", path, ::GetLastError());
    }
    if (got == 0) break;
    data.append(buf, got);
  }
  return std::optional<std::string>(std::move(data));
}

// Folders made before a failure are left in place. A path that is nothing but a root succeeds
// without touching the disk.
Status createDirectories(const std::string& path) {
  std::wstring wide = toWide(path);
  if (wide.empty()) return winError("mkdir", "", ERROR_PATH_NOT_FOUND);
  // Create each missing component from the top down; the root (drive, share) is never created.
  size_t root = pathRootLength(wide);
  // Runs up to and including the size, so the last component is cut without a trailing separator.
  // For C:\a\b with a root length of 3, the cuts fall at 4 and 6, giving C:\a and then C:\a\b.
  for (size_t end = root; end <= wide.size(); ++end) {
    if (end != wide.size() && !isPathSeparator(wide[end])) continue;
    if (end == 0 || isPathSeparator(wide[end - 1])) continue;  // empty component
    if (end <= root) continue;
    std::wstring part = wide.substr(0, end);
    if (::CreateDirectoryW(part.c_str(), nullptr)) continue;
    DWORD err = ::GetLastError();
    // Whatever the reason for the failure, a folder that is there now is good enough, be it old,
    // just made by another process or in a parent that may not be written. A plain file of that
    // name reports the error saved above, not the one from this query.
    DWORD attrs = ::GetFileAttributesW(part.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    return winError("mkdir", toUtf8(part), err);
  }
  return {};
}

Status writeFileDurably(const std::string& path, std::string_view data) {
  Result<UniqueHandle> opened = createFreshFile(path);
  if (!opened.ok()) return opened.error();
  UniqueHandle file = std::move(opened.value());
  size_t done = 0;
  while (done < data.size()) {
    size_t left = data.size() - done;
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(file.get(), data.data() + done, chunk, &wrote, nullptr)) {
      return winError("write", path, ::GetLastError());
    }
    done += wrote;
  }
  if (!::FlushFileBuffers(file.get())) return winError("sync", path, ::GetLastError());
  // Closed by hand so that a failure to close is reported.
  if (!::CloseHandle(file.release())) return winError("close", path, ::GetLastError());
  return {};
}

// Creates a missing file but not a missing folder. The data goes out in a single call, so another
// appender cannot land between two parts of it, as it could if this were a loop.
Status appendToFile(const std::string& path, std::string_view data) {
  // FILE_APPEND_DATA alone makes every write land at the end, also with other writers.
  UniqueHandle file(::CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return winError("open", path, ::GetLastError());
  DWORD wrote = 0;
  if (!::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr)) {
    return winError("write", path, ::GetLastError());
  }
  return {};
}

// Both paths must be on the same volume, because no flag here allows a copy instead of a rename.
// Write-through holds the return until the move has reached the disk.
Status replaceFile(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return winError("rename", from + " " + to, ::GetLastError());
  }
  return {};
}

// Asks by name without opening the file for reading, so a writer's sharing mode is no obstacle.
// The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
Result<std::optional<uint64_t>> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return std::optional<uint64_t>();
    return winError("stat", path, err);
  }
  return std::optional<uint64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                 data.nFileSizeLow);
}

// A missing file reads as an empty string here. The cut is made by bytes, so the result may begin
// in the middle of a line or of a UTF-8 character.
Result<std::string> readFileTail(const std::string& path, size_t n) {
  UniqueHandle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::string();
    return winError("open", path, err);
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return winError("stat", path, ::GetLastError());
  // For n = 300, a file of 1000 bytes is read from 700, and one of 200 bytes from the start.
  LARGE_INTEGER from;
  from.QuadPart =
      size.QuadPart > static_cast<LONGLONG>(n) ? size.QuadPart - static_cast<LONGLONG>(n) : 0;
  if (!::SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN))
    return winError("seek", path, ::GetLastError());
  // Fixed to the size seen above, so bytes appended during the read are left out. If the file
  // shrinks instead, the loop stops early and the resize drops the unfilled zeros.
  std::string data(static_cast<size_t>(size.QuadPart - from.QuadPart), '\0');
  size_t done = 0;
  while (done < data.size()) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &got,
                    nullptr)) {
      return winError("read", path, ::GetLastError());
    }
    if (got == 0) break;
    done += got;
  }
  data.resize(done);
  return data;
}

// Gives bare names, subfolders included, in the order the system reports them.
Result<std::vector<std::string>> listFolder(const std::string& path) {
  WIN32_FIND_DATAW found;
  std::wstring pattern = toWide(path);
  // Without the separator, C:\x would become C:\x* and match its siblings. An empty path becomes a
  // plain * and lists the current folder.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  // A search handle must be closed with FindClose, not CloseHandle, so it stays out of
  // UniqueHandle. This call also delivers the first entry, which is why the loop uses `found`
  // before asking for the next.
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return winError("open", path, ::GetLastError());
  std::vector<std::string> names;
  for (;;) {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(toUtf8(name));
    if (!::FindNextFileW(find, &found)) {
      DWORD err = ::GetLastError();
      ::FindClose(find);
      // Running out of entries is the normal end. Another error discards the names gathered so
      // far, so a partial list is not mistaken for a full one.
      if (err != ERROR_NO_MORE_FILES) return winError("read", path, err);
      return names;
    }
  }
}

// The result is dropped, so a file that is absent or in use goes unreported.
void removeFileQuietly(const std::string& path) { ::DeleteFileW(toWide(path).c_str()); }

// Here a missing file is an error, unlike in fileSize. A folder passes too.
Status examineFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    return winError("stat", path, ::GetLastError());
  }
  return {};
}

// Windows has no owner-execute permission bit to set, so this succeeds without looking at the
// path.
Status makeOwnerExecutable(const std::string&) { return {}; }

namespace {

class winFileWriter final : public FileWriter {
 public:
  winFileWriter(std::string path, UniqueHandle file)
      : path_(std::move(path)), file_(std::move(file)) {}

  Status write(std::string_view data) override {
    // After close the handle is empty, so a late write is an error even when the data is empty.
    if (!file_) return winError("write", path_, ERROR_INVALID_HANDLE);
    while (!data.empty()) {
      DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD wrote = 0;
      if (!::WriteFile(file_.get(), data.data(), chunk, &wrote, nullptr)) {
        return winError("write", path_, ::GetLastError());
      }
      data.remove_prefix(wrote);
    }
    return {};
  }

  Status close() override {
    if (!file_) return {};
    // The handle is given up before the outcome is known, so the destructor does not close it
    // twice and a second close simply succeeds.
    if (!::CloseHandle(file_.release())) return winError("close", path_, ::GetLastError());
    return {};
  }

 private:
  std::string path_;
  UniqueHandle file_;
};

}  // namespace

namespace {

class winHeldFile final : public HeldFile {
 public:
  winHeldFile(std::string path, UniqueHandle file)
      : path_(std::move(path)), file_(std::move(file)) {}

  const std::string& path() const override { return path_; }

  Result<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(file_.get(), buf, want, &got, &at)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) return size_t{0};
      return winError("read", path_, err);
    }
    return static_cast<size_t>(got);
  }

  intptr_t native() const override { return reinterpret_cast<intptr_t>(file_.get()); }

 private:
  const std::string path_;
  const UniqueHandle file_;
};

}  // namespace

Result<std::unique_ptr<HeldFile>> HeldFile::openIfExists(const std::string& path) {
  // Sharing reading only: nobody can write, rename or delete it while it is held. A reparse point
  // (a link) is opened itself, not followed, and then refused: the target is not what the handle
  // would hold.
  UniqueHandle file(::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return std::unique_ptr<HeldFile>();
    }
    return winError("open", path, err);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return winError("examine", path, ::GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Error("open " + path + ": is a link");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error("open " + path + ": not a regular file");
  }
  return std::unique_ptr<HeldFile>(new winHeldFile(path, std::move(file)));
}

Result<std::unique_ptr<FileWriter>> FileWriter::create(const std::string& path) {
  // No sharing for writing or deleting: nobody starts the file while it is being written.
  Result<UniqueHandle> file = createFreshFile(path);
  if (!file.ok()) return file.error();
  return std::unique_ptr<FileWriter>(new winFileWriter(path, std::move(file.value())));
}

}  // namespace orvane::platform
