// Engine provisioning: obtaining the tunnel engine from the gateway's web address, checking it
// with "--version", installing it in the data directory's `engine` folder, and remembering the
// outcome in app::engineReady / app::engineError.
//
// Locks: engineMu serialises every check, download and install and is held across a download
// (up to 120 s) and a check (up to 5 s); mu is taken only for short reads and writes, always after
// engineMu. The engine file is only ever replaced by a download that passed its check.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "state/app.h"

namespace orvane {

inline constexpr std::string_view kEngineFileName = "portwarrenorvane-engine-v3.exe";
inline constexpr std::string_view kEngineDownloadSuffix = ".download.exe";
inline constexpr uint64_t kEngineDownloadLimit = 128ull << 20;  // 134,217,728 bytes
inline constexpr std::chrono::seconds kEngineDownloadTimeout{120};
inline constexpr std::chrono::seconds kEngineVersionTimeout{5};
inline constexpr size_t kEngineVersionOutputCap = 1 << 20;  // bytes of "--version" output kept

// Always asked of an engine, in this order; callers may add extra ones (a "udp" launch asks for
// "public-udp-v1").
inline const std::vector<std::string>& requiredEngineCapabilities() {
  static const std::vector<std::string> names = {"local-url-v1", "http-stream-v1", "connector-wss-v1"};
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
// The web base without trailing "/", then "/downloads/portwarren-orvane.exe?version=4.2.0".
std::string engineDownloadURL(std::string_view webBase);

// Checks the bytes "--version" printed: one JSON object (white space around it allowed), a
// version of three non-negative numbers of at least 4.1, then the required capabilities and the
// extra ones, in order.
Status validateEngineMetadata(std::string_view output, const std::vector<std::string>& extra);

// Runs the file with "--version" (hidden, standard input from the null device, standard output
// collected up to kEngineVersionOutputCap bytes, ended with everything it started after
// kEngineVersionTimeout) and checks its report. A file that cannot be examined gives the
// platform's error. Takes no lock.
Status inspectEngine(const std::string& path, const std::vector<std::string>& extra);

// Downloads the engine from currentWebBase() into the download file (streamed, at most `limit`
// bytes accepted, the download file removed on every way out), checks it with inspectEngine and
// renames it over the engine file. A failure never touches the installed engine. `limit` is
// kEngineDownloadLimit except in tests.
Status downloadEngine(app& a, const std::vector<std::string>& extra, uint64_t limit = kEngineDownloadLimit)
    REQUIRES(a.engineMu) EXCLUDES(a.mu);

// Makes the engine usable and returns its path: nothing to do while engineReady holds and no
// extra capability is asked; otherwise checks the installed file and downloads a new one when the
// check fails. Holds engineMu throughout; failures are "không thể cài tunnel engine: %w".
Result<std::string> ensureEngine(app& a, const std::vector<std::string>& extra) EXCLUDES(a.engineMu, a.mu);

// The start-up preparation (run once on a background task): ensureEngine with no extra
// capability; a failure clears engineReady and leaves its text in engineError.
void prepareEngine(app& a) EXCLUDES(a.engineMu, a.mu);

}  // namespace orvane
