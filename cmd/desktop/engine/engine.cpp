#include "engine/engine.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "engine/messages.h"
#include "platform/ecdsa_der.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "state/deployment.h"

namespace orvane {
namespace {

// Removes a file when the scope ends, whichever way it ends.
class removeOnExit {
 public:
  explicit removeOnExit(std::string path) : path_(std::move(path)) {}
  ~removeOnExit() { platform::removeFileQuietly(path_); }
  removeOnExit(const removeOnExit&) = delete;
  removeOnExit& operator=(const removeOnExit&) = delete;

 private:
  std::string path_;
};

void markEngineReady(app& a) REQUIRES(a.mu) {
  a.engineReady = true;
  a.engineError.clear();
}

Error unsignedEngine() { return Error(std::string(engine_text::kUnsigned)); }

// No reply came: a fault of the network, whose text the transport gives.
Error transportError(const platform::httpResult& res) {
  return res.error.value_or(Error("no reply")).as(faultKind::network);
}

// A gateway that answers 429 or 5xx may answer otherwise later; other statuses will not change.
faultKind statusFault(int status) {
  return status == 429 || (status >= 500 && status <= 599) ? faultKind::busy : faultKind::none;
}

// The signature served beside the download: fetched like the engine (no Authorization, no
// redirects, the same time limit), at most kEngineSignatureLimit bytes. A transport error is
// returned unchanged; any status but 200 or a longer body means there is no valid signature.
Result<std::string> fetchEngineSignature(std::string_view webBase) {
  platform::httpRequest req;
  req.method = "GET";
  req.url = engineSignatureURL(webBase);
  req.timeout = kEngineDownloadTimeout;
  req.maxBody = kEngineSignatureLimit + 1;  // one byte more is enough to refuse it
  platform::httpResult res = platform::httpSend(req);
  if (!res.reply) return transportError(res);
  if (res.reply->status != 200) return unsignedEngine().as(statusFault(res.reply->status));
  if (res.error) return res.error->as(faultKind::network);
  if (res.reply->body.size() > kEngineSignatureLimit) return unsignedEngine();
  return std::move(res.reply->body);
}

}  // namespace

std::string enginePath(std::string_view dataDir) {
  return platform::joinPath(platform::joinPath(dataDir, "engine"), kEngineFileName);
}

std::string engineDownloadPath(std::string_view dataDir) {
  return enginePath(dataDir) + std::string(kEngineDownloadSuffix);
}

std::string engineSignaturePath(std::string_view dataDir) {
  return enginePath(dataDir) + std::string(kEngineSignatureSuffix);
}

std::string engineDownloadURL(std::string_view webBase) {
  return std::string(trimTrailingSlashes(webBase)) +
         "/downloads/portwarren-orvane.exe?version=4.2.0";
}

std::string engineSignatureURL(std::string_view webBase) {
  return std::string(trimTrailingSlashes(webBase)) +
         "/downloads/portwarren-orvane.exe.sig?version=4.2.0";
}

Result<std::vector<std::string>> parseEngineKeys(std::string_view list) {
  std::vector<std::string> keys;
  for (;;) {
    size_t comma = list.find(',');
    std::string_view item = trimSpace(list.substr(0, comma));
    Result<std::string> key = base64Decode(item);
    if (!key.ok() || !platform::p256PointFromSPKI(key.value())) {
      return Error(
          fmt::format("engine key {} is not a base64 DER P-256 public key", keys.size() + 1));
    }
    keys.push_back(std::move(key.value()));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return keys;
}

const std::vector<std::string>& trustedEngineKeys() {
  static const std::vector<std::string> keys = [] {
    Result<std::vector<std::string>> parsed = parseEngineKeys(deployment::kEnginePublicKeys);
    // Checked at configure time; should it still not parse, no engine is trusted.
    return parsed.ok() ? std::move(parsed.value()) : std::vector<std::string>{};
  }();
  return keys;
}

Status verifyEngineSignature(const std::string& path, std::string_view signature,
                             const std::vector<std::string>& keys) {
  if (signature.size() > kEngineSignatureLimit) return unsignedEngine();
  Result<std::string> digest = platform::sha256File(path);
  if (!digest.ok()) return digest.error();
  for (const std::string& key : keys) {
    if (platform::verifyP256SHA256(key, digest.value(), signature)) return {};
  }
  return unsignedEngine();
}

Status verifyInstalledEngine(const std::string& path, const std::vector<std::string>& keys) {
  Result<std::optional<std::string>> signature =
      platform::readFileIfExists(path + std::string(kEngineSignatureSuffix));
  if (!signature.ok()) return signature.error();
  if (!signature.value()) return unsignedEngine();
  return verifyEngineSignature(path, *signature.value(), keys);
}

Status validateEngineMetadata(std::string_view output, const std::vector<std::string>& extra) {
  engineMetadata meta;
  if (!json::decode(output, meta).ok()) return Error(std::string(engine_text::kNotMetadata));

  std::vector<uint64_t> numbers;
  std::string_view rest = meta.Version;
  for (;;) {
    size_t dot = rest.find('.');
    // A part may carry a sign, but only "-0" of the negative ones is a number here.
    decimalNumber<uint64_t> n = parseDecimal<uint64_t>(rest.substr(0, dot), {.sign = true});
    if (!n.ok()) return Error(std::string(engine_text::kBadVersion));
    numbers.push_back(n.value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (numbers.size() != 3) return Error(std::string(engine_text::kBadVersion));
  // The third number is not compared.
  if (!(numbers[0] > 4 || (numbers[0] == 4 && numbers[1] >= 1))) {
    return Error(std::string(engine_text::kTooOld));
  }

  std::vector<std::string> wanted = requiredEngineCapabilities();
  wanted.insert(wanted.end(), extra.begin(), extra.end());
  for (const std::string& name : wanted) {
    if (std::find(meta.Capabilities.begin(), meta.Capabilities.end(), name) ==
        meta.Capabilities.end()) {
      return Error(std::string(engine_text::kMissingCapability) + name);
    }
  }
  return {};
}

Status inspectEngine(const std::string& path, const std::vector<std::string>& extra) {
  if (Status s = platform::examineFile(path); !s.ok()) return s;

  platform::ProcessSpec launch;
  launch.program = path;
  launch.args = {"--version"};
  launch.captureOutput = true;
  launch.stdoutOnly = true;  // the report is standard output alone
  Result<std::unique_ptr<platform::Process>> started = platform::Process::start(launch);
  if (!started.ok()) return Error(std::string(engine_text::kVersionUnreadable));
  platform::Process& process = *started.value();

  // Read until the end of output, keeping at most the cap: an engine that prints endlessly is
  // drained (so it never blocks on a full pipe) until the time limit ends it.
  std::string output;
  std::thread reader([&process, &output] {
    char buf[65536];
    for (;;) {
      Result<size_t> got = process.read(buf, sizeof buf);
      if (!got.ok() || got.value() == 0) return;
      size_t keep = std::min(got.value(), kEngineVersionOutputCap - output.size());
      output.append(buf, keep);
    }
  });
  Result<std::optional<uint32_t>> status =
      process.wait(std::chrono::milliseconds(kEngineVersionTimeout));
  // Also when it exited in time: whatever it started must not outlive the check or keep the
  // output pipe open.
  process.killTree();
  if (!status.ok() || !status.value()) (void)process.wait(std::nullopt);
  reader.join();

  if (!status.ok() || status.value() != 0u)
    return Error(std::string(engine_text::kVersionUnreadable));
  return validateEngineMetadata(output, extra);
}

Status downloadEngine(app& a, const std::vector<std::string>& extra, uint64_t limit,
                      const std::vector<std::string>& keys) {
  std::string dir;
  {
    MutexLock lock(a.mu);
    dir = a.dir;
  }
  const std::string target = enginePath(dir);
  const std::string download = engineDownloadPath(dir);
  const std::string webBase = a.currentWebBase();

  platform::httpRequest req;
  req.method = "GET";
  req.url = engineDownloadURL(webBase);
  req.timeout = kEngineDownloadTimeout;  // connecting, headers and the whole body

  // Set by the callbacks: the body goes straight to the download file, never into memory.
  int status = 0;
  std::optional<removeOnExit> cleanup;
  std::unique_ptr<platform::fileWriter> file;
  std::optional<Error> fileError;
  uint64_t written = 0;
  bool overLimit = false;
  const Error stop("download stopped");

  platform::httpResult res = platform::httpSendStreaming(
      req,
      [&](const platform::httpReply& headers) -> Status {
        status = headers.status;
        if (status != 200) return stop;  // nothing is written for any other status
        cleanup.emplace(download);
        Result<std::unique_ptr<platform::fileWriter>> created =
            platform::fileWriter::create(download);
        if (!created.ok()) {
          fileError = created.error();
          return created.error();
        }
        file = std::move(created.value());
        return {};
      },
      [&](std::string_view piece) -> Status {
        // Read at most limit + 1 bytes: one byte past the limit is enough to refuse the file.
        uint64_t room = limit + 1 - written;
        std::string_view take =
            piece.substr(0, static_cast<size_t>(std::min<uint64_t>(room, piece.size())));
        if (Status s = file->write(take); !s.ok()) {
          fileError = s.error();
          return s;
        }
        written += take.size();
        if (written > limit) {
          overLimit = true;
          return stop;
        }
        return {};
      });

  if (!res.reply) return transportError(res);  // the transport's text, unchanged
  if (status != 200)
    return Error(fmt::format("{}{}", engine_text::kGatewayStatus, res.reply->status),
                 statusFault(res.reply->status));
  if (fileError) return *fileError;
  if (!file) return res.error.value_or(Error("no download file"));
  // The body could not be read to its end.
  if (res.error && !overLimit) return res.error->as(faultKind::network);
  if (Status s = file->close(); !s.ok()) return s;
  if (overLimit) return Error(std::string(engine_text::kTooLarge));

  // Nothing runs the file before a trusted key has verified it.
  Result<std::string> signature = fetchEngineSignature(webBase);
  if (!signature.ok()) return signature.error();
  if (Status s = verifyEngineSignature(download, signature.value(), keys); !s.ok()) return s;

  if (Status s = platform::makeOwnerExecutable(download); !s.ok()) return s;
  if (Status s = inspectEngine(download, extra); !s.ok()) {
    return Error::wrap(engine_text::kIncompatible, s.error());
  }
  if (Status s = platform::replaceFile(download, target); !s.ok()) return s;
  // Should this write fail, the old signature (or none) no longer matches the new engine, which
  // is then downloaded again before it is used: never a file run without a verified signature.
  return platform::writeFileDurably(engineSignaturePath(dir), signature.value());
}

Result<std::string> ensureEngine(app& a, const std::vector<std::string>& extra) {
  MutexLock engineLock(a.engineMu);
  bool ready = false;
  std::string path;
  {
    MutexLock lock(a.mu);
    ready = a.engineReady;
    path = enginePath(a.dir);
  }
  // Hashing the installed file costs far less than running it, and a file changed in place since
  // its check must never run: its signature is verified on every preparation.
  const bool signedByTrustedKey = verifyInstalledEngine(path, trustedEngineKeys()).ok();
  if (!signedByTrustedKey && ready) {
    MutexLock lock(a.mu);
    a.engineReady = false;
  }
  if (ready && signedByTrustedKey && extra.empty()) return path;

  // Why the installed file failed is not kept: any failure leads to a new download.
  if (signedByTrustedKey && inspectEngine(path, extra).ok()) {
    MutexLock lock(a.mu);
    markEngineReady(a);
    return path;
  }

  Status downloaded = downloadEngine(a, extra);
  if (!downloaded.ok()) {
    {
      MutexLock lock(a.mu);
      a.engineError = downloaded.text();  // engineReady keeps its value
    }
    return Error::wrap(engine_text::kInstallFailed, downloaded.error());
  }
  MutexLock lock(a.mu);
  markEngineReady(a);
  return path;
}

Status prepareEngine(app& a) {
  Result<std::string> ready = ensureEngine(a, {});
  if (ready.ok()) return {};
  MutexLock lock(a.mu);
  a.engineReady = false;
  a.engineError = ready.error().text();
  return ready.error();
}

}  // namespace orvane
