/*
 * Does file work through direct POSIX calls and reports failures through posixError, which gets
 * the operation, the path and errno. writeFileDurably and FileWriter::create both start in
 * createFreshFile and so never write into an existing entry, while appendToFile extends whatever
 * the path leads to. Replacing a file durably takes two calls in order: writeFileDurably syncs the
 * new contents, then replaceFile renames them into place and syncs the directory. Read loops and
 * write loops retry on EINTR, so a signal does not surface as an error.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"

namespace orvane::platform {
namespace {

// Gives replaceFile a directory it can open: "a/b" yields "a", "/a" yields "/" and a bare "a"
// yields ".", because an empty string would not open.
std::string parentDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens a new file at path, owner-only, in place of whatever was there: an old file or a link is
// removed first (the link itself, never what it points to), and the file is created exclusively
// without following links, so an entry planted between the two steps fails the open instead of
// redirecting the write. A folder at path is an error.
Result<UniqueFd> createFreshFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return posixError("remove", path, errno);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return posixError("open", path, errno);
  return fd;
}

}  // namespace

// A missing file is an empty optional, whereas an existing file of zero bytes is an optional
// holding "", so callers can tell the two apart.
Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return posixError("open", path, errno);
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(data));
}

Status createDirectories(const std::string& path) {
  if (path.empty()) return Error("mkdir : no such file or directory");
  // Create each missing component from the top down.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    // Stops at each slash and at the end, so "/a/b" makes "/a" and then "/a/b". Starting at 1
    // keeps a leading slash from producing an empty component.
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) == 0) continue;
    int err = errno;
    struct stat st;
    // Whatever made mkdir fail, a directory already there is good enough, and stat follows links,
    // so a link to a directory counts too. Otherwise the saved mkdir errno is reported, since stat
    // may have overwritten it.
    if (::stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return posixError("mkdir", part, ENOTDIR);
    }
    return posixError("mkdir", part, err);
  }
  return {};
}

Status writeFileDurably(const std::string& path, std::string_view data) {
  Result<UniqueFd> opened = createFreshFile(path);
  if (!opened.ok()) return opened.error();
  UniqueFd& fd = opened.value();
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  // The sync must come before the close, while the descriptor is still valid, and before any
  // rename by the caller, or a crash could leave the new name pointing at incomplete data.
  if (::fsync(fd.get()) != 0) return posixError("sync", path, errno);
  if (!fd.close()) return posixError("close", path, errno);
  return {};
}

Status appendToFile(const std::string& path, std::string_view data) {
  // With O_APPEND the kernel picks the end of the file at each write, not at open. Mode 0600
  // matters only when this call creates the file.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return posixError("open", path, errno);
  ssize_t n;
  do {
    n = ::write(fd.get(), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return posixError("write", path, errno);
  return {};
}

Status replaceFile(const std::string& from, const std::string& to) {
  // rename swaps the entry in one step, so readers of the target see either the old file or the
  // new one. Both paths must be on the same file system.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return posixError("rename", from + " " + to, errno);
  }
  // Make the new directory entry itself durable.
  if (UniqueFd dir(::open(parentDir(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) {
    ::fsync(dir.get());
  }
  return {};
}

Result<std::optional<uint64_t>> fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<uint64_t>();
    return posixError("stat", path, errno);
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_size));
}

Result<std::string> readFileTail(const std::string& path, size_t n) {
  Result<std::optional<statedFile>> opened = openAndStat(path, O_RDONLY | O_CLOEXEC);
  if (!opened.ok()) return opened.error();
  if (!opened.value()) return std::string();
  const UniqueFd& fd = opened.value()->fd;
  off_t size = opened.value()->st.st_size;
  // With a size of 1000 and n of 300 reading starts at 700; a file no longer than n is read from
  // 0.
  off_t from = size > static_cast<off_t>(n) ? size - static_cast<off_t>(n) : 0;
  std::string data(static_cast<size_t>(size - from), '\0');
  size_t done = 0;
  while (done < data.size()) {
    ssize_t got =
        ::pread(fd.get(), data.data() + done, data.size() - done, from + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return posixError("read", path, errno);
    // The file shrank after its size was taken; the resize below drops the unfilled zero bytes.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  data.resize(done);
  return data;
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return posixError("open", path, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, so only an errno cleared beforehand tells
  // them apart. It is saved before closedir can change it.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return posixError("read", path, err);
  return names;
}

void removeFileQuietly(const std::string& path) { ::unlink(path.c_str()); }

Status examineFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return posixError("stat", path, errno);
  return {};
}

Status makeOwnerExecutable(const std::string& path) {
  // Sets the whole mode rather than adding a bit, so group and others lose any access they had.
  if (::chmod(path.c_str(), 0700) != 0) return posixError("chmod", path, errno);
  return {};
}

namespace {

// Writes go straight to the descriptor without a buffer here. Unlike writeFileDurably, close does
// not sync, so success does not mean the data has reached the disk.
class posixFileWriter final : public FileWriter {
 public:
  posixFileWriter(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  Status write(std::string_view data) override {
    if (!fd_) return posixError("write", path_, EBADF);
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return posixError("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status close() override {
    if (!fd_.close()) return posixError("close", path_, errno);
    return {};
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace

namespace {

// Reads go through the descriptor, so they stay on the file that was opened even if its path is
// later renamed or replaced.
class posixHeldFile final : public HeldFile {
 public:
  posixHeldFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  const std::string& path() const override { return path_; }

  Result<size_t> readAt(uint64_t offset, char* buf, size_t n) override {
    for (;;) {
      // pread leaves the file position alone, so reads at different offsets do not disturb each
      // other. The count may be below n, and is 0 at the end of the file.
      ssize_t got = ::pread(fd_.get(), buf, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return posixError("read", path_, errno);
    }
  }

  intptr_t native() const override { return fd_.get(); }

 private:
  const std::string path_;
  const UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<HeldFile>> HeldFile::openIfExists(const std::string& path) {
  // O_NONBLOCK: a FIFO in its place must not block the open until a writer comes.
  Result<std::optional<statedFile>> opened =
      openAndStat(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!opened.ok()) return opened.error();
  if (!opened.value()) return std::unique_ptr<HeldFile>();
  if (!S_ISREG(opened.value()->st.st_mode)) return Error("open " + path + ": not a regular file");
  return std::unique_ptr<HeldFile>(new posixHeldFile(path, std::move(opened.value()->fd)));
}

Result<std::unique_ptr<FileWriter>> FileWriter::create(const std::string& path) {
  Result<UniqueFd> fd = createFreshFile(path);
  if (!fd.ok()) return fd.error();
  return std::unique_ptr<FileWriter>(new posixFileWriter(path, std::move(fd.value())));
}

}  // namespace orvane::platform
