// The client's own release as the gateway announces it beside the engine: the manifest
// "/downloads/portwarren-orvane-desktop.json" (signed by a release key, ".sig" beside it) and what
// the client keeps of one that verified and is newer than itself (app::update).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "base/json.h"

namespace orvane {

struct releaseManifest {
  std::string Version;  // "x.y.z", three decimal numbers
  std::string File;     // a plain file name, served at "/downloads/" + File
  uint64_t Size = 0;    // bytes
  std::string SHA256;   // 64 hexadecimal digits of the file's SHA-256

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("version", &releaseManifest::Version),
        json::field("file", &releaseManifest::File),
        json::field("size", &releaseManifest::Size),
        json::field("sha256", &releaseManifest::SHA256),
    };
  }
  bool operator==(const releaseManifest&) const = default;
};

}  // namespace orvane
