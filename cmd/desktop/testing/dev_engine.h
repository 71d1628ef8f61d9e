// The development engine as the provisioning tests use it: its path in this build, and the way
// to have the development gateway serve it.
#pragma once

#include <algorithm>
#include <string>

#include "testing/desktop_process.h"
#include "testing/dev_gateway.h"

namespace orvane::test_support {

// The development engine built beside the test binary (the .exe in a Windows build).
inline std::string devEnginePath() { return siblingExecutable("portwarren-orvane-dev-engine"); }

// A path of this test process as the native gateway sees it. Under Wine the Linux file system is
// drive Z:, so "Z:\a\b" is "/a/b" there; other paths are the same for both.
inline std::string gatewayVisiblePath(std::string path) {
  if (path.size() > 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') {
    path.erase(0, 2);
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  return path;
}

// Makes the gateway's engine download serve the development engine.
inline void serveDevEngine(devGateway& gw) {
  gw.control("POST", "/_dev/engine", nlohmann::json{{"path", gatewayVisiblePath(devEnginePath())}});
}

}  // namespace orvane::test_support
