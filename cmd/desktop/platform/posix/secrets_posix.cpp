// Secrets on POSIX: crypto_secretbox (XSalsa20-Poly1305) with a fresh random nonce per value,
// under a 32-byte key kept outside the data directory in
// $XDG_DATA_HOME/PortwarrenOrvane/secret.key (else ~/.local/share/...), mode 0600 in a 0700
// folder, created on first use. A folder or key that another user owns, or that others may
// read or write, is refused (checkKeyPlace) rather than used; the data directory follows the
// same rule for writing (checkDataDirectory).
#include "platform/posix/secrets_posix.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/posix/posix_error.h"
#include "platform/secrets.h"

namespace orvane::platform {
namespace {

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;

// A relative XDG_DATA_HOME counts as unset: "data" is ignored and the folder comes from
// $HOME/.local/share instead.
Result<std::string> keyFolder() {
  std::string base = getEnv("XDG_DATA_HOME").value_or("");
  if (base.empty() || base[0] != '/') {
    std::string home = getEnv("HOME").value_or("");
    if (home.empty()) return Error("cannot locate the secret key: $HOME is not defined");
    base = home + "/.local/share";
  }
  return base + "/PortwarrenOrvane";
}

// For "/a/b/c" the loop makes "/a" and "/a/b", then the last call makes "/a/b/c". Starting at 1
// skips the root slash. EEXIST is success, so a folder that already exists keeps the mode it has.
Status makePrivateFolder(const std::string& path) {
  // Parents with the usual mode, the folder itself owner-only.
  for (size_t pos = 1; pos < path.size(); ++pos) {
    if (path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      return posixError("mkdir", part, errno);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return posixError("mkdir", path, errno);
  return {};
}

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The key's folder, created owner-only when missing; one that cannot be trusted is refused.
Status prepareFolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return posixError("stat", path, errno);
    if (Status s = makePrivateFolder(path); !s.ok()) return s;
    if (::stat(path.c_str(), &st) != 0) return posixError("stat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return Error("the secret key folder " + path + " is not a folder");
  return checkKeyPlace(keyPlace::folder, path, st.st_uid, st.st_mode, ::geteuid());
}

// The key; nullopt when there is no key file yet.
Result<std::optional<std::string>> readKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return posixError("open", path, errno);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return posixError("stat", path, err);
  }
  if (Status s = checkKeyPlace(keyPlace::file, path, st.st_uid, st.st_mode, ::geteuid()); !s.ok()) {
    ::close(fd);
    return s.error();
  }
  std::string key(kKeySize + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  int err = errno;
  ::close(fd);
  if (n < 0) return posixError("read", path, err);
  if (static_cast<size_t>(n) != kKeySize)
    return Error("secret key " + path + " is damaged (wrong size)");
  key.resize(kKeySize);
  return std::optional<std::string>(std::move(key));
}

// Creates the key file unless another process did it first; the key appears whole or not at all.
Status createKey(const std::string& folder, const std::string& path) {
  // The pid keeps processes that create the key at the same moment on separate temporary files;
  // threads of one process are kept apart by the mutex in userKey.
  std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return posixError("open", tmp, errno);
  unsigned char key[kKeySize];
  randombytes_buf(key, sizeof key);
  // Synced before the link below, so the final name never refers to contents that have not reached
  // the disk.
  bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
  int err = errno;
  // Wipes the stack copy on success and failure alike, after errno has been saved.
  sodium_memzero(key, sizeof key);
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return posixError("write", tmp, err);
  }
  // link, unlike rename, fails when the target exists. The first process to get here therefore
  // decides the key, and values already protected under it stay readable. The loser sees EEXIST,
  // which counts as success, and userKey then reads the winner's key.
  int linked = ::link(tmp.c_str(), path.c_str());
  err = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && err != EEXIST) return posixError("link", path, err);
  // Syncing the folder makes the new name itself durable. This is best effort: the key is already
  // in place, so failures here are not reported.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// The key for the current environment, loaded once per key path.
Result<std::string> userKey() {
  static Mutex mu;
  static auto* keys PT_GUARDED_BY(mu) = new std::map<std::string, std::string>;
  if (sodium_init() < 0) return Error("libsodium could not be initialised");
  Result<std::string> folder = keyFolder();
  if (!folder.ok()) return folder.error();
  std::string path = folder.value() + "/secret.key";
  MutexLock lock(mu);
  if (auto it = keys->find(path); it != keys->end()) return it->second;
  if (Status s = prepareFolder(folder.value()); !s.ok()) return s.error();
  Result<std::optional<std::string>> key = readKey(path);
  if (key.ok() && !key.value()) {
    if (Status s = createKey(folder.value(), path); !s.ok()) return s.error();
    key = readKey(path);
  }
  if (!key.ok()) return key.error();
  if (!key.value()) return Error("secret key " + path + " disappeared while it was created");
  (*keys)[path] = *key.value();
  return *key.value();
}

// The rule both places share: the user's own, and nobody else has the access in `others`; a
// refusal names `what` and the path, and says how to put it right (`fix`, a chmod argument).
Status checkOwnerAndMode(const std::string& what, const std::string& path, uid_t owner, mode_t mode,
                         uid_t user, mode_t others, std::string_view refusal,
                         std::string_view fix) {
  if (owner != user) {
    return Error(what + path + " belongs to another user (uid " + std::to_string(owner) + ", not " +
                 std::to_string(user) + "); it is not used");
  }
  if ((mode & others) != 0) {
    return Error(what + path + " is open to other users (mode " + octalMode(mode) +
                 "); it is not used until " + std::string(refusal) + ": chmod " + std::string(fix) +
                 " " + path);
  }
  return {};
}

}  // namespace

Status checkKeyPlace(keyPlace place, const std::string& path, uid_t owner, mode_t mode,
                     uid_t user) {
  const bool folder = place == keyPlace::folder;
  // Others may pass through the folder to reach files they know the name of; the key file itself
  // is 0600.
  return checkOwnerAndMode(folder ? "the secret key folder " : "the secret key ", path, owner, mode,
                           user,
                           folder ? (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH) : (S_IRWXG | S_IRWXO),
                           "only its owner has access", folder ? "700" : "600");
}

Status checkDataDirectoryPlace(const std::string& path, uid_t owner, mode_t mode, uid_t user) {
  return checkOwnerAndMode("the data directory ", path, owner, mode, user, S_IWGRP | S_IWOTH,
                           "only its owner may write it", "go-w");
}

Status checkDataDirectory(const std::string& dir) {
  struct stat st {};
  // A path that is not a folder is no data directory: making its folders fails.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return checkDataDirectoryPlace(dir, st.st_uid, st.st_mode, ::geteuid());
}

// protectBytes does not add this prefix, and unprotectBytes expects a blob without it.
std::string_view secretPrefix() { return "sodium:"; }

Result<std::string> protectBytes(std::string_view plain) {
  Result<std::string> key = userKey();
  if (!key.ok()) return Error("secret protection failed: " + key.error().text());
  // Layout: nonce (24 bytes), authentication tag (16), then ciphertext as long as the plain text.
  // "token" becomes 24 + 16 + 5 = 45 bytes.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key.value().data()));
  return out;
}

Result<std::string> unprotectBytes(std::string_view blob) {
  Result<std::string> key = userKey();
  if (!key.ok()) return Error("secret decryption failed: " + key.error().text());
  // Keeps the unsigned subtractions below from wrapping. Exactly 40 bytes is allowed and stands
  // for an empty plain text.
  if (blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return Error("secret decryption failed: protected value is too short");
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data());
  size_t cipherLen = blob.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipherLen - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, cipherLen, nonce,
                                 reinterpret_cast<const unsigned char*>(key.value().data())) != 0) {
    return Error(
        "secret decryption failed: the value was protected under another key or is damaged");
  }
  return plain;
}

}  // namespace orvane::platform
