// The development engine as the provisioning tests use it: its path in this build, and the way
// to have the development gateway serve it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "state/app.h"
#include "testing/desktop_process.h"
#include "testing/dev_gateway.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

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

inline constexpr const char* kEngineSignatureTarget =
    "/downloads/portwarren-orvane.exe.sig?version=4.2.0";

// The signature the gateway serves for its engine file now (signed with the development key
// unless a signature fault is set); empty when it answers anything but 200.
inline std::string gatewaySignature(devGateway& gw) {
  httpReply r = gw.raw("GET", kEngineSignatureTarget);
  return r.status == 200 ? r.body : std::string();
}

// Installs the development engine at `path` as a download would: the file, and beside it the
// signature the gateway makes for it. Leaves the gateway serving the development engine.
inline bool installSignedDevEngine(devGateway& gw, const std::string& path) {
  serveDevEngine(gw);
  std::string signature = gatewaySignature(gw);
  std::error_code ec;
  std::filesystem::copy_file(fsPath(devEnginePath()), fsPath(path),
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !signature.empty() && !ec && platform::makeOwnerExecutable(path).ok() &&
         platform::writeFileDurably(path + ".sig", signature).ok();
}

// The pids the development engine recorded in its ORVANE_DEV_ENGINE_PIDS file ("engine PID",
// then "child PID"), in order; empty while the file does not exist.
inline std::vector<int64_t> devEnginePids(const std::string& file) {
  std::vector<int64_t> pids;
  std::string text = pathExists(file) ? readText(file) : "";
  for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + 1)) {
    pids.push_back(std::stoll(text.substr(at + 1)));
  }
  return pids;
}

// The sizes of the files the development engine ran, in order: one per start it recorded in its
// ORVANE_DEV_ENGINE_RUNS file ("run PID SIZE"; 0 for a size it could not read).
inline std::vector<uint64_t> devEngineRunSizes(const std::string& file) {
  std::vector<uint64_t> sizes;
  std::string text = pathExists(file) ? readText(file) : "";
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    size_t space = line.rfind(' ');
    const std::string size = space == std::string::npos ? "" : line.substr(space + 1);
    sizes.push_back(!size.empty() && size.find_first_not_of("0123456789") == std::string::npos
                        ? std::stoull(size)
                        : 0);
    begin = end + 1;
  }
  return sizes;
}

// A stand-in for a file put in the engine's place: the development engine with bytes appended,
// so it runs just as the engine does but its size (devEngineRunSizes) tells it apart. Unsigned.
inline bool writeImpostorEngine(const std::string& path) {
  std::string bytes = readText(devEnginePath());
  bytes.append(4096, '\0');
  return platform::writeFileDurably(path, bytes).ok() && platform::makeOwnerExecutable(path).ok();
}

// Makes `a` rename `replacement` over `target` the first time the file at `target` has been
// verified, before it runs, as a program that can write to the data directory would. `renamed`
// tells whether the system let it (Windows refuses while the verified file is held).
class swapAfterVerification {
 public:
  swapAfterVerification(app& a, std::string target, std::string replacement)
      : state_(std::make_shared<shared>()) {
    a.afterEngineVerified = [state = state_, target, replacement](const std::string& path) {
      if (path != target || state->tried) return;
      state->tried = true;
      state->renamed = platform::replaceFile(replacement, target).ok();
    };
  }
  bool tried() const { return state_->tried; }
  bool renamed() const { return state_->renamed; }

 private:
  struct shared {
    std::atomic<bool> tried{false};
    std::atomic<bool> renamed{false};
  };
  std::shared_ptr<shared> state_;
};

}  // namespace orvane::test_support
