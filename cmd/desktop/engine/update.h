// The client's own updates: finding a newer release and downloading it, on the engine's signature
// machinery.
//
// The gateway serves the current release beside the engine: a manifest
// "/downloads/portwarren-orvane-desktop.json" ({"version": "x.y.z", "file", "size", "sha256"}),
// its signature at the same path followed by ".sig" (ECDSA P-256 over the SHA-256 of the
// manifest's bytes, DER, as `openssl dgst -sha256 -sign` writes it), and the file itself at
// "/downloads/" + file. Only a manifest that one of the build's release keys
// (ORVANE_RELEASE_PUBLIC_KEY, never the engine's) verifies is read; its size and hash then bind
// the file, so the file needs no signature of its own.
//
// Applying a release (stopping the runs, swapping the program, starting the new one, going back
// when it does not come up) is api/update.h; the file operations are platform/program_update.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "state/app.h"
#include "state/release.h"

namespace orvane {

inline constexpr std::string_view kReleaseManifestName = "portwarren-orvane-desktop.json";
inline constexpr size_t kReleaseManifestLimit = 16 << 10;  // bytes; a longer manifest is refused
inline constexpr uint64_t kReleaseSizeLimit = 256ull << 20;
inline constexpr std::chrono::seconds kReleaseDownloadTimeout{300};
inline constexpr std::chrono::hours kUpdateCheckInterval{24};
// The partial download in the data directory; removed on every failure and at start-up.
inline constexpr std::string_view kReleaseDownloadName = "portwarren-orvane-desktop.download";

// The web base without trailing "/", then "/downloads/portwarren-orvane-desktop.json" (".sig"
// appended for the signature) or "/downloads/" + file as one escaped path segment (a "?", "#"
// or "%" in the name cannot change the URL).
std::string releaseManifestURL(std::string_view webBase);
std::string releaseSignatureURL(std::string_view webBase);
std::string releaseFileURL(std::string_view webBase, std::string_view file);
// <dataDir>/portwarren-orvane-desktop.download
std::string releaseDownloadPath(std::string_view dataDir);

// The keys this build trusts for releases: its ORVANE_RELEASE_PUBLIC_KEY setting, decoded.
const std::vector<std::string>& trustedReleaseKeys();

// A name without "/", "\\", ":" or control characters, not "." or "..", nothing that starts with
// "..", and at most 200 bytes: something only ever placed inside one folder.
bool isPlainFileName(std::string_view name);

// "x.y.z" (three non-negative decimal numbers, each below 2^32, without leading zeros: "099"
// could be read as 99 or as octal) as its numbers; nullopt otherwise. A fourth part is accepted
// (the build's own "2.3.0.0") when `allowFourth`.
std::optional<std::vector<uint64_t>> parseReleaseVersion(std::string_view text,
                                                         bool allowFourth = false);
// True when `candidate` ("x.y.z") is a later version than `current` (three or four parts, missing
// parts counting as 0); false when either does not parse.
bool isNewerRelease(std::string_view candidate, std::string_view current);

// Verifies `signature` over `text` with `keys`, then decodeReleaseManifest.
// Errors: update_text::kUnsigned, and those of decodeReleaseManifest.
Result<releaseManifest> readReleaseManifest(std::string_view text, std::string_view signature,
                                            const std::vector<std::string>& keys);
// Decodes and checks a manifest's text: one object whose keys all differ (letter case aside, as
// reading matches them: a key given twice could be read otherwise by the signer's tools), a
// version of three numbers without leading zeros, a plain file name, a size from 1 to
// kReleaseSizeLimit and 64 hexadecimal digits. Errors: update_text::kBadManifest, kBadFileName.
Result<releaseManifest> decodeReleaseManifest(std::string_view text);

// Fetches the manifest and its signature from the web base and reads them. A manifest that is
// not newer than `currentVersion` is refused with update_text::kNotNewer. Takes no lock.
Result<releaseManifest> fetchNewerRelease(std::string_view webBase, std::string_view currentVersion,
                                          const std::vector<std::string>& keys);

// One check: sets a.update to the newer release, or clears it when the gateway no longer offers
// one that passes. A refusal is logged when its text differs from the previous one (`lastLogged`
// keeps it between checks). True when a.update changed to a release it did not hold before.
bool checkForUpdate(app& a, std::string_view currentVersion, const std::vector<std::string>& keys,
                    std::string& lastLogged) EXCLUDES(a.mu);

// Checks now, then every kUpdateCheckInterval, for the life of the process (run it on a task of
// its own). Each newer release found is logged, and given to `onNewer` (when set) without any
// lock held.
void watchForUpdates(app& a, std::string currentVersion,
                     std::function<void(const releaseManifest&)> onNewer) EXCLUDES(a.mu);

// Downloads the release's file from the web base into `target` (streamed, at most manifest.Size
// bytes accepted), then checks its size and SHA-256 against the manifest. On every failure the
// file at `target` is removed; on success it is left there, complete and made executable.
// Errors: the transport's, update_text::kGatewayStatus with the status, kWrongSize, kWrongHash,
// or the platform's file errors. Takes no lock.
Status downloadRelease(std::string_view webBase, const releaseManifest& manifest,
                       const std::string& target);

}  // namespace orvane
