/*
 * Finds a newer client release at the gateway and downloads it. A check fetches the manifest and
 * its signature, verifies the signature over the raw bytes, and only then decodes the text,
 * compares versions and stores the result in a.update under a.mu. The network work is done before
 * that lock is taken, so a slow gateway does not hold up other users of the app state.
 * downloadRelease relies on a manifest that has passed these checks and keeps the file only when
 * its size and SHA-256 agree with it.
 */
#include "engine/update.h"

#include <algorithm>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "engine/engine.h"
#include "engine/messages.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/signature.h"
#include "state/deployment.h"

namespace orvane {
namespace {

Error updateError(std::string_view text) { return Error(std::string(text)); }

// True for an empty string too, so decodeReleaseManifest checks the length of 64 separately.
bool isHexDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A small GET through the same client as the engine's download: no redirects, no Authorization,
// at most `limit` bytes (one more is read so a longer body is refused, not cut).
Result<std::string> fetchSmall(const std::string& url, size_t limit) {
  platform::httpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = std::chrono::seconds(30);
  req.maxBody = limit + 1;
  platform::httpResult res = platform::httpSend(req);
  if (!res.reply) return res.error.value_or(Error("no reply"));
  // The status is judged before res.error, so a 404 is reported by its status even when reading
  // its body failed as well.
  if (res.reply->status != 200)
    return Error(fmt::format("{}{}", update_text::kGatewayStatus, res.reply->status));
  if (res.error) return *res.error;
  if (res.reply->body.size() > limit) return updateError(update_text::kBadManifest);
  // The body is a member, not a local variable, so without std::move it would be copied.
  return std::move(res.reply->body);
}

}  // namespace

std::string releaseManifestURL(std::string_view webBase) {
  return fmt::format("{}/downloads/{}", trimTrailingSlashes(webBase), kReleaseManifestName);
}

std::string releaseSignatureURL(std::string_view webBase) {
  return releaseManifestURL(webBase) + std::string(kEngineSignatureSuffix);
}

std::string releaseFileURL(std::string_view webBase, std::string_view file) {
  return fmt::format("{}/downloads/{}", trimTrailingSlashes(webBase), escapePathSegment(file));
}

std::string releaseDownloadPath(std::string_view dataDir) {
  return platform::joinPath(dataDir, kReleaseDownloadName);
}

const std::vector<std::string>& trustedReleaseKeys() {
  // Initialised once, on the first call, even when several threads arrive together; the returned
  // reference stays valid from then on.
  static const std::vector<std::string> keys = [] {
    Result<std::vector<std::string>> parsed = parseEngineKeys(deployment::kReleasePublicKeys);
    // Checked at configure time; should it still not parse, no release is trusted.
    return parsed.ok() ? std::move(parsed.value()) : std::vector<std::string>{};
  }();
  return keys;
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 200 || startsWith(name, "..") || name == ".") return false;
  for (char c : name) {
    // Compared as unsigned: where char is signed, the bytes of a non-ASCII UTF-8 character are
    // negative and would count as below 0x20, refusing the name.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
  }
  // Windows drops trailing dots and spaces, so "a.exe." would name "a.exe".
  return name.back() != '.' && name.back() != ' ';
}

std::optional<std::vector<uint64_t>> parseReleaseVersion(std::string_view text, bool allowFourth) {
  std::vector<uint64_t> numbers;
  // One part per turn: "2.10.0" gives 2, 10 and 0. After the last part there is no dot, so find
  // returns npos, substr takes the rest and the loop ends.
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // "0" passes because its length is 1; "04" does not.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    decimalNumber<uint64_t> n = parseDecimal<uint64_t>(part, {.max = 0xFFFFFFFFu});
    if (!n.ok()) return std::nullopt;
    numbers.push_back(n.value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.size() == 3 || (allowFourth && numbers.size() == 4)) return numbers;
  return std::nullopt;
}

bool isNewerRelease(std::string_view candidate, std::string_view current) {
  std::optional<std::vector<uint64_t>> a = parseReleaseVersion(candidate);
  std::optional<std::vector<uint64_t>> b = parseReleaseVersion(current, true);
  if (!a || !b) return false;
  a->resize(4, 0);
  b->resize(4, 0);
  return *a > *b;
}

Result<releaseManifest> readReleaseManifest(std::string_view text, std::string_view signature,
                                            const std::vector<std::string>& keys) {
  // The signature first: nothing of an unsigned manifest is read.
  Result<std::string> digest = platform::sha256Bytes(text);
  if (!digest.ok()) return digest.error();
  // One matching key is enough. With an empty key list any_of is false, so the manifest is refused
  // as unsigned.
  const bool verified = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
    return platform::verifyP256SHA256(key, digest.value(), signature);
  });
  if (!verified) return updateError(update_text::kUnsigned);
  return decodeReleaseManifest(text);
}

Result<releaseManifest> decodeReleaseManifest(std::string_view text) {
  releaseManifest m;
  Result<json::Value> v = json::parseUniqueKeys(text);
  // The order of these tests matters: value() needs a parsed result, and the fields of m are
  // filled by decodeValue before the later tests read them.
  if (!v.ok() || !v.value().is_object() || !json::decodeValue(std::move(v.value()), m).ok() ||
      !parseReleaseVersion(m.Version) || m.Size == 0 || m.Size > kReleaseSizeLimit ||
      m.SHA256.size() != 64 || !isHexDigits(m.SHA256)) {
    return updateError(update_text::kBadManifest);
  }
  if (!isPlainFileName(m.File)) return updateError(update_text::kBadFileName);
  // downloadRelease compares this hash as text with hexEncode's output, so both have to use the
  // same letter case.
  m.SHA256 = lowerASCII(m.SHA256);
  return m;
}

Result<releaseManifest> fetchNewerRelease(std::string_view webBase, std::string_view currentVersion,
                                          const std::vector<std::string>& keys) {
  Result<std::string> text = fetchSmall(releaseManifestURL(webBase), kReleaseManifestLimit);
  if (!text.ok()) return text.error();
  Result<std::string> signature = fetchSmall(releaseSignatureURL(webBase), kEngineSignatureLimit);
  // Whatever kept the signature from arriving, a 404 or a timeout, the manifest counts as
  // unsigned; the fetch's own error is not passed on.
  if (!signature.ok()) return updateError(update_text::kUnsigned);
  Result<releaseManifest> m = readReleaseManifest(text.value(), signature.value(), keys);
  if (!m.ok()) return m.error();
  // An equal version is refused too, so kNotNewer is the ordinary answer for a client that is up
  // to date.
  if (!isNewerRelease(m.value().Version, currentVersion)) {
    return Error(
        fmt::format("{}{} <= {}", update_text::kNotNewer, m.value().Version, currentVersion));
  }
  return m;
}

bool checkForUpdate(app& a, std::string_view currentVersion, const std::vector<std::string>& keys,
                    std::string& lastLogged) {
  Result<releaseManifest> found = fetchNewerRelease(a.currentWebBase(), currentVersion, keys);
  if (!found.ok()) {
    const std::string text = found.error().text();
    if (text != lastLogged) {
      logLine("[desktop] update check: " + text);
      lastLogged = text;
    }
    // What no longer passes is ignored; a release that is no longer newer is forgotten.
    if (startsWith(text, update_text::kNotNewer)) {
      // Only kNotNewer clears the stored release. After other failures, such as a gateway that
      // does not answer, a release found earlier stays in a.update.
      MutexLock lock(a.mu);
      a.update.reset();
    }
    return false;
  }
  // A success ends the run of refusals, so the same text is logged again if it comes back later.
  lastLogged.clear();
  MutexLock lock(a.mu);
  // An empty a.update differs from any release, so the first one found counts as a change.
  if (a.update == found.value()) return false;
  a.update = found.value();
  return true;
}

void watchForUpdates(app& a, std::string currentVersion,
                     std::function<void(const releaseManifest&)> onNewer) {
  // Kept outside the loop so that a refusal repeated at each check is logged once.
  std::string lastLogged;
  for (;;) {
    if (checkForUpdate(a, currentVersion, trustedReleaseKeys(), lastLogged)) {
      std::optional<releaseManifest> found;
      {
        // checkForUpdate has released the lock by now, so a.update may have changed or been
        // cleared since; hence the copy under the lock and the test of found below.
        MutexLock lock(a.mu);
        found = a.update;
      }
      if (found) {
        logLine(fmt::format("[desktop] update {} is available", found->Version));
        if (onNewer) onNewer(*found);
      }
    }
    std::this_thread::sleep_for(kUpdateCheckInterval);
  }
}

Status downloadRelease(std::string_view webBase, const releaseManifest& manifest,
                       const std::string& target) {
  Result<uint64_t> written =
      downloadToFile(releaseFileURL(webBase, manifest.File), kReleaseDownloadTimeout, manifest.Size,
                     target, update_text::kGatewayStatus);
  if (!written.ok()) return written.error();
  bool done = false;
  // Removes the file on each return below until done is set. It holds references, so done is
  // declared first and thereby outlives it.
  struct removeUnlessDone {
    const std::string& path;
    const bool& done;
    ~removeUnlessDone() {
      if (!done) platform::removeFileQuietly(path);
    }
  } cleanup{target, done};
  // Checked before the hash, which spares reading the whole file when the length already differs.
  if (written.value() != manifest.Size) return updateError(update_text::kWrongSize);
  Result<std::string> digest = platform::sha256File(target);
  if (!digest.ok()) return digest.error();
  if (hexEncode(digest.value()) != manifest.SHA256) return updateError(update_text::kWrongHash);
  // Reached only once the hash has matched. If it fails, done is still false and the file is
  // removed.
  if (Status s = platform::makeOwnerExecutable(target); !s.ok()) return s;
  done = true;
  return {};
}

}  // namespace orvane
