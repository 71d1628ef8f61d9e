// Engine provisioning: obtaining the tunnel engine from the gateway's web address, verifying its
// signature, checking it with "--version", installing it in the data directory's `engine` folder,
// and remembering the outcome in app::engineReady / app::engineError.
//
// Signatures: every engine file is verified before it runs. A download is verified against the
// signature served beside it (the download URL with ".sig" appended to its path), and that
// signature is kept beside the installed engine ("portwarrenorvane-engine-v3.exe.sig"); the
// installed file is verified against it again before each use, so a file changed in place is
// never run but downloaded again. A file is verified and run through one open handle
// (platform::HeldFile, ProcessSpec::executable): a file renamed over it between the check and the
// start is never what runs. A signature is ECDSA P-256 over the SHA-256 of the file's bytes,
// DER-encoded (`openssl dgst -sha256 -sign key.pem`), by one of the keys the build trusts
// (ORVANE_ENGINE_PUBLIC_KEY).
//
// Locks: engineMu serialises every check, download and install and is held across a download
// (up to 120 s) and a check (up to 5 s); mu is taken only for short reads and writes, always after
// engineMu. The engine file is only ever replaced by a download that passed its check. The
// download and its signature share one time limit (kEngineDownloadTimeout), so engineMu is held
// for at most that and the 5-second check.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "platform/files.h"
#include "state/app.h"

namespace orvane {

inline constexpr std::string_view kEngineFileName = "portwarrenorvane-engine-v3.exe";
inline constexpr std::string_view kEngineDownloadSuffix = ".download.exe";
inline constexpr uint64_t kEngineDownloadLimit = 128ull << 20;  // 134,217,728 bytes
inline constexpr std::chrono::seconds kEngineDownloadTimeout{120};
inline constexpr std::chrono::seconds kEngineVersionTimeout{5};
inline constexpr size_t kEngineVersionOutputCap = 1 << 20;  // bytes of "--version" output kept
inline constexpr std::string_view kEngineSignatureSuffix = ".sig";
inline constexpr size_t kEngineSignatureLimit = 4096;  // bytes; a longer signature is refused

// Always asked of an engine, in this order; callers may add extra ones (a "udp" launch asks for
// "public-udp-v1").
inline const std::vector<std::string>& requiredEngineCapabilities() {
  static const std::vector<std::string> names = {"local-url-v1", "http-stream-v1",
                                                 "connector-wss-v1"};
  return names;
}

// What "--version" prints.
struct engineMetadata {
  std::string Version;
  std::vector<std::string> Capabilities;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("version", &engineMetadata::Version),
        json::field("capabilities", &engineMetadata::Capabilities),
    };
  }
};

// <dataDir>/engine/portwarrenorvane-engine-v3.exe, and the same followed by ".download.exe".
std::string enginePath(std::string_view dataDir);
std::string engineDownloadPath(std::string_view dataDir);
// The engine path followed by ".sig": the signature kept beside the installed engine.
std::string engineSignaturePath(std::string_view dataDir);
// The web base without trailing "/", then "/downloads/portwarren-orvane.exe?version=4.2.0".
std::string engineDownloadURL(std::string_view webBase);
// The download URL with ".sig" appended to its path, same query.
std::string engineSignatureURL(std::string_view webBase);

// Reads a comma-separated list of base64 DER SubjectPublicKeyInfo keys (white space around an
// item is ignored). Fails for an empty list or an item that is not a P-256 key.
Result<std::vector<std::string>> parseEngineKeys(std::string_view list);
// The keys this build trusts: its ORVANE_ENGINE_PUBLIC_KEY setting, decoded (the configure step
// has checked its form).
const std::vector<std::string>& trustedEngineKeys();

// Success when one of `keys` verifies `signature` over the file's bytes; otherwise
// engine_text::kUnsigned (or the platform's error when the file cannot be read).
Status verifyEngineSignature(platform::HeldFile& file, std::string_view signature,
                             const std::vector<std::string>& keys);
// An engine file held open whose signature a trusted key has verified, with the SHA-256 of the
// bytes that were verified (32 raw bytes). `file` is null for no usable file.
struct verifiedEngine {
  std::unique_ptr<platform::HeldFile> file;
  std::string sha256;
};

// The installed engine at `path`, held open, once the signature kept at `path` + ".sig" has
// verified it; a null file when there is no engine file, or its signature is missing, oversized
// or does not verify (the engine then counts as missing). The platform's error when either file
// is there but cannot be read: that is no reason to download again. Opens each of the two files
// once.
Result<verifiedEngine> openInstalledEngine(const std::string& path,
                                           const std::vector<std::string>& keys);
// openInstalledEngine as a status: engine_text::kUnsigned for nullptr.
Status verifyInstalledEngine(const std::string& path, const std::vector<std::string>& keys);

// Checks the bytes "--version" printed: one JSON object (white space around it allowed), a
// version of three non-negative numbers of at least 4.1, then the required capabilities and the
// extra ones, in order.
Status validateEngineMetadata(std::string_view output, const std::vector<std::string>& extra);

// Runs the file with "--version" and returns what it printed on standard output (see
// inspectEngine); engine_text::kVersionUnreadable when it could not be started, ran out of time or
// exited with a status other than 0. Takes no lock.
Result<std::string> readEngineReport(platform::HeldFile& file);

// Runs the file with "--version" (hidden, standard input from the null device, standard output
// collected up to kEngineVersionOutputCap bytes, ended with everything it started after
// kEngineVersionTimeout) and checks its report. A file that cannot be examined gives the
// platform's error. Takes no lock.
Status inspectEngine(const std::string& path, const std::vector<std::string>& extra);
// inspectEngine for a file already open: it runs from that file (ProcessSpec::executable).
Status inspectEngine(platform::HeldFile& file, const std::vector<std::string>& extra);

// Streams a GET of `url` (within `timeout` for the whole exchange, no redirects) into a new file
// at `path`, reading at most limit + 1 bytes: the body goes to the file, never into memory. The
// bytes written, at most limit + 1 (more than `limit`: the body was too large, and the file holds
// its first limit + 1 bytes); the file is then closed and the caller's. Errors, with the file
// removed: the transport's (a network fault), `statusText` followed by the status for any status
// but 200 (busy for 429 and 5xx), the file's, a body cut short (network). Takes no lock.
Result<uint64_t> downloadToFile(const std::string& url, std::chrono::milliseconds timeout,
                                uint64_t limit, const std::string& path,
                                std::string_view statusText);

// Downloads the engine from currentWebBase() into the download file (streamed, at most `limit`
// bytes accepted, the download file removed on every way out), fetches its signature and verifies
// the file with `keys` before anything runs it, checks it with inspectEngine through the same open
// file, renames it over the engine file and keeps the signature beside it. The download and the
// signature's fetch share `timeLimit` from the start of the first. A failure never touches the
// installed engine. `limit`, `keys` and `timeLimit` are kEngineDownloadLimit,
// trustedEngineKeys() and kEngineDownloadTimeout except in tests.
Status downloadEngine(app& a, const std::vector<std::string>& extra,
                      uint64_t limit = kEngineDownloadLimit,
                      const std::vector<std::string>& keys = trustedEngineKeys(),
                      std::chrono::milliseconds timeLimit = kEngineDownloadTimeout)
    REQUIRES(a.engineMu) EXCLUDES(a.mu);

// The installed engine as a launch gets it (openLaunchEngine).
struct launchEngine {
  // Verified and held open: the file to start. Null when `failure` is set.
  std::unique_ptr<platform::HeldFile> file;
  // Set when the engine serves the required capabilities but not every extra one, even after a
  // download: the launch fails with this (engine_text::kInstallFailed followed by the cause),
  // while the engine stays usable for launches that ask for less.
  std::optional<Error> failure;
};

// Makes the engine usable for a launch that asks for the `extra` capabilities, in one section of
// engineMu and through one open file: the installed file and its signature are opened and
// verified once; the required capabilities are made sure of as openReadyEngine(a, {}) does (a
// file that fails leads to a download, whose failure is the error); then the extra ones, from
// what "--version" reported for a file of the same SHA-256 (app::engineReport) or from one run of
// it, and from a new download when they are missing. A failure there is not the error but
// launchEngine::failure, so the caller can tell "the engine cannot be made usable" from "this
// launch cannot run". Failures are engine_text::kInstallFailed followed by the cause (%w).
Result<launchEngine> openLaunchEngine(app& a, const std::vector<std::string>& extra)
    EXCLUDES(a.engineMu, a.mu);

// Makes the engine usable and returns it held open, verified: the file to start
// (ProcessSpec::executable), whatever is renamed over its path meanwhile. The installed file's
// signature is verified every time (the file is hashed, not run); a missing file or one whose
// signature does not verify clears engineReady and leads to a download, while a file that cannot
// be read fails with that error (kept in engineError) and downloads nothing. With a good
// signature, nothing more is done while engineReady holds and no extra capability is asked;
// otherwise the file's report is checked (the one remembered for a file of the same SHA-256, or
// a run of inspectEngine) and a new one downloaded when the check fails. A newly installed engine
// is opened and verified again. Holds engineMu throughout; failures are
// engine_text::kInstallFailed followed by the cause (%w): openLaunchEngine with its failure as
// the error.
Result<std::unique_ptr<platform::HeldFile>> openReadyEngine(app& a,
                                                            const std::vector<std::string>& extra)
    EXCLUDES(a.engineMu, a.mu);

// openReadyEngine for callers that only need the engine usable: its path, the file let go.
Result<std::string> ensureEngine(app& a, const std::vector<std::string>& extra)
    EXCLUDES(a.engineMu, a.mu);

// The start-up preparation (on a background task): ensureEngine with no extra capability; a
// failure clears engineReady, leaves its text in engineError and is returned, so the caller can
// try again while it is the network's.
Status prepareEngine(app& a) EXCLUDES(a.engineMu, a.mu);

}  // namespace orvane
