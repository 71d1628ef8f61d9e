#include "engine/engine.h"

#include <algorithm>
#include <functional>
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

// Removes a file when the scope ends, whichever way it ends, unless it is kept.
class removeOnExit {
 public:
  explicit removeOnExit(std::string path) : path_(std::move(path)) {}
  ~removeOnExit() {
    if (!path_.empty()) platform::removeFileQuietly(path_);
  }
  void keep() { path_.clear(); }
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
// redirects), within what is left of the download's time limit, at most kEngineSignatureLimit
// bytes. A transport error is returned unchanged; any status but 200 or a longer body means there
// is no valid signature.
Result<std::string> fetchEngineSignature(std::string_view webBase,
                                         std::chrono::steady_clock::time_point deadline) {
  platform::httpRequest req;
  req.method = "GET";
  req.url = engineSignatureURL(webBase);
  // At least a millisecond, so that a spent limit is the platform's own time-limit error.
  req.timeout =
      std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now()));
  req.maxBody = kEngineSignatureLimit + 1;  // one byte more is enough to refuse it
  platform::httpResult res = platform::httpSend(req);
  if (!res.reply) return transportError(res);
  if (res.reply->status != 200) return unsignedEngine().as(statusFault(res.reply->status));
  if (res.error) return res.error->as(faultKind::network);
  if (res.reply->body.size() > kEngineSignatureLimit) return unsignedEngine();
  return std::move(res.reply->body);
}

// The file at `path` held open; the platform's error when it cannot be, a missing file included.
Result<std::unique_ptr<platform::HeldFile>> holdFile(const std::string& path) {
  Result<std::unique_ptr<platform::HeldFile>> file = platform::HeldFile::openIfExists(path);
  if (!file.ok() || file.value()) return file;
  Status missing = platform::examineFile(path);
  if (!missing.ok()) return missing.error();
  return Error("open " + path + ": it appeared while it was being opened");
}

// Lets a test change the file between its verification and its run.
void verified(app& a, const platform::HeldFile& file) {
  if (a.afterEngineVerified) a.afterEngineVerified(file.path());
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

namespace {

// The SHA-256 of the file's bytes when one of the keys verifies the signature over them, nullopt
// when none does; the platform's error when the file cannot be read.
Result<std::optional<std::string>> signedByOneOf(platform::HeldFile& file,
                                                 std::string_view signature,
                                                 const std::vector<std::string>& keys) {
  if (signature.size() > kEngineSignatureLimit) return std::optional<std::string>();
  Result<std::string> digest = platform::sha256Of(file);
  if (!digest.ok()) return digest.error();
  for (const std::string& key : keys) {
    if (platform::verifyP256SHA256(key, digest.value(), signature)) {
      return std::optional<std::string>(std::move(digest.value()));
    }
  }
  return std::optional<std::string>();
}

// openInstalledEngine, telling `opened` (when set) of each of the two files before it is opened.
Result<verifiedEngine> openVerified(const std::string& path, const std::vector<std::string>& keys,
                                    const std::function<void(const std::string&)>& opened) {
  if (opened) opened(path);
  Result<std::unique_ptr<platform::HeldFile>> file = platform::HeldFile::openIfExists(path);
  if (!file.ok()) return file.error();
  if (!file.value()) return verifiedEngine{};
  const std::string signaturePath = path + std::string(kEngineSignatureSuffix);
  if (opened) opened(signaturePath);
  Result<std::optional<std::string>> signature = platform::readFileIfExists(signaturePath);
  if (!signature.ok()) return signature.error();
  if (!signature.value()) return verifiedEngine{};
  // Only a signature that does not verify makes the file count as missing; a read error is
  // reported as it is.
  Result<std::optional<std::string>> digest =
      signedByOneOf(*file.value(), *signature.value(), keys);
  if (!digest.ok()) return digest.error();
  if (!digest.value()) return verifiedEngine{};
  return verifiedEngine{std::move(file.value()), std::move(*digest.value())};
}

}  // namespace

Status verifyEngineSignature(platform::HeldFile& file, std::string_view signature,
                             const std::vector<std::string>& keys) {
  Result<std::optional<std::string>> digest = signedByOneOf(file, signature, keys);
  if (!digest.ok()) return digest.error();
  if (!digest.value()) return unsignedEngine();
  return {};
}

Result<verifiedEngine> openInstalledEngine(const std::string& path,
                                           const std::vector<std::string>& keys) {
  return openVerified(path, keys, {});
}

Status verifyInstalledEngine(const std::string& path, const std::vector<std::string>& keys) {
  Result<verifiedEngine> engine = openInstalledEngine(path, keys);
  if (!engine.ok()) return engine.error();
  if (!engine.value().file) return unsignedEngine();
  return {};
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
  Result<std::unique_ptr<platform::HeldFile>> file = holdFile(path);
  if (!file.ok()) return file.error();
  return inspectEngine(*file.value(), extra);
}

Status inspectEngine(platform::HeldFile& file, const std::vector<std::string>& extra) {
  Result<std::string> report = readEngineReport(file);
  if (!report.ok()) return report.error();
  return validateEngineMetadata(report.value(), extra);
}

Result<std::string> readEngineReport(platform::HeldFile& file) {
  platform::ProcessSpec launch;
  launch.executable = &file;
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
  return output;
}

namespace {

// Checks the file's report for the capabilities: the report remembered for a file with this
// SHA-256, or else what one "--version" run of the file prints, which is then remembered in its
// place. The run's error when it fails; nothing is remembered then.
Status checkReport(app& a, platform::HeldFile& file, const std::string& sha256,
                   const std::vector<std::string>& extra) REQUIRES(a.engineMu) {
  if (a.engineReport.empty() || a.engineReportSHA256 != sha256) {
    Result<std::string> report = readEngineReport(file);
    if (!report.ok()) return report.error();
    a.engineReportSHA256 = sha256;
    a.engineReport = std::move(report.value());
  }
  return validateEngineMetadata(a.engineReport, extra);
}

}  // namespace

Result<uint64_t> downloadToFile(const std::string& url, std::chrono::milliseconds timeout,
                                uint64_t limit, const std::string& path,
                                std::string_view statusText) {
  platform::httpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = timeout;

  // Set by the callbacks: the body goes straight to the file, never into memory.
  int status = 0;
  std::optional<removeOnExit> cleanup;
  std::unique_ptr<platform::FileWriter> file;
  std::optional<Error> fileError;
  uint64_t written = 0;
  bool overLimit = false;
  const Error stop("download stopped");

  platform::httpResult res = platform::httpSendStreaming(
      req,
      [&](const platform::httpReply& headers) -> Status {
        status = headers.status;
        if (status != 200) return stop;  // nothing is written for any other status
        cleanup.emplace(path);
        Result<std::unique_ptr<platform::FileWriter>> created = platform::FileWriter::create(path);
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
    return Error(fmt::format("{}{}", statusText, res.reply->status),
                 statusFault(res.reply->status));
  if (fileError) return *fileError;
  if (!file) return res.error.value_or(Error("no download file"));
  // The body could not be read to its end.
  if (res.error && !overLimit) return res.error->as(faultKind::network);
  if (Status s = file->close(); !s.ok()) return s.error();
  if (cleanup) cleanup->keep();  // whole: the caller's now
  return written;
}

Status downloadEngine(app& a, const std::vector<std::string>& extra, uint64_t limit,
                      const std::vector<std::string>& keys, std::chrono::milliseconds timeLimit) {
  // One limit for the file and its signature: engineMu, which every start waits for, is held
  // across both.
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  std::string dir;
  {
    MutexLock lock(a.mu);
    dir = a.dir;
  }
  const std::string target = enginePath(dir);
  const std::string download = engineDownloadPath(dir);
  const std::string webBase = a.currentWebBase();

  // Connecting, headers and the whole body within the limit.
  Result<uint64_t> written = downloadToFile(engineDownloadURL(webBase), timeLimit, limit, download,
                                            engine_text::kGatewayStatus);
  if (!written.ok()) return written.error();
  removeOnExit cleanup(download);
  if (written.value() > limit) return Error(std::string(engine_text::kTooLarge));

  // Nothing runs the file before a trusted key has verified it, and what runs is the file that was
  // verified: both go through one open file.
  Result<std::string> signature = fetchEngineSignature(webBase, deadline);
  if (!signature.ok()) return signature.error();
  if (Status s = platform::makeOwnerExecutable(download); !s.ok()) return s;
  {
    Result<std::unique_ptr<platform::HeldFile>> held = holdFile(download);
    if (!held.ok()) return held.error();
    platform::HeldFile& file = *held.value();
    Result<std::optional<std::string>> digest = signedByOneOf(file, signature.value(), keys);
    if (!digest.ok()) return digest.error();
    if (!digest.value()) return unsignedEngine();
    verified(a, file);
    if (Status s = checkReport(a, file, *digest.value(), extra); !s.ok()) {
      return Error::wrap(engine_text::kIncompatible, s.error());
    }
    // Let go before the rename, which Windows refuses while the file is held. Should another
    // file take its name meanwhile, the installed engine's verification before its first use
    // finds it out.
  }
  if (Status s = platform::replaceFile(download, target); !s.ok()) return s;
  // Should this write fail, the old signature (or none) no longer matches the new engine, which
  // is then downloaded again before it is used: never a file run without a verified signature.
  return platform::writeFileDurably(engineSignaturePath(dir), signature.value());
}

namespace {

// A failure to make the engine usable: kept in engineError (engineReady keeps its value) and
// returned wrapped.
Error installFailed(app& a, const Error& e) REQUIRES(a.engineMu) EXCLUDES(a.mu) {
  {
    MutexLock lock(a.mu);
    a.engineError = e.text();
  }
  return Error::wrap(engine_text::kInstallFailed, e);
}

}  // namespace

namespace {

void markEngineReadyNow(app& a) EXCLUDES(a.mu) {
  MutexLock lock(a.mu);
  markEngineReady(a);
}

// The installed engine opened and verified again after a download: a file put in its place since
// its check is found out here and never started.
Result<verifiedEngine> reopenInstalled(app& a, const std::string& path) REQUIRES(a.engineMu)
    EXCLUDES(a.mu) {
  Result<verifiedEngine> installed = openVerified(path, trustedEngineKeys(), a.engineFileOpened);
  if (!installed.ok()) return installed.error();
  if (!installed.value().file) return unsignedEngine();
  verified(a, *installed.value().file);
  return installed;
}

}  // namespace

Result<launchEngine> openLaunchEngine(app& a, const std::vector<std::string>& extra) {
  MutexLock engineLock(a.engineMu);
  bool ready = false;
  std::string path;
  {
    MutexLock lock(a.mu);
    ready = a.engineReady;
    path = enginePath(a.dir);
  }
  // Hashing the installed file costs far less than running it, and a file changed in place since
  // its check must never run: its signature is verified on every preparation, through the open
  // file that is then checked and started.
  Result<verifiedEngine> installed = openVerified(path, trustedEngineKeys(), a.engineFileOpened);
  if (!installed.ok()) return installFailed(a, installed.error());
  verifiedEngine engine = std::move(installed.value());
  if (engine.file) verified(a, *engine.file);
  if (!engine.file && ready) {
    MutexLock lock(a.mu);
    a.engineReady = false;
  }

  // The required capabilities. Why the installed file failed its check is not kept: any failure
  // leads to a new download.
  if (!engine.file || !(ready || checkReport(a, *engine.file, engine.sha256, {}).ok())) {
    engine.file.reset();  // Windows refuses to replace a file that is held
    if (Status downloaded = downloadEngine(a, {}); !downloaded.ok()) {
      return installFailed(a, downloaded.error());
    }
    installed = reopenInstalled(a, path);
    if (!installed.ok()) return installFailed(a, installed.error());
    engine = std::move(installed.value());
    markEngineReadyNow(a);
  } else if (!ready) {
    markEngineReadyNow(a);
  }
  if (extra.empty()) return launchEngine{std::move(engine.file), std::nullopt};

  // The extra ones: a file without them serves other launches, so their failure is this launch's.
  if (checkReport(a, *engine.file, engine.sha256, extra).ok()) {
    markEngineReadyNow(a);
    return launchEngine{std::move(engine.file), std::nullopt};
  }
  engine.file.reset();
  if (Status downloaded = downloadEngine(a, extra); !downloaded.ok()) {
    return launchEngine{nullptr, installFailed(a, downloaded.error())};
  }
  installed = reopenInstalled(a, path);
  if (!installed.ok()) return launchEngine{nullptr, installFailed(a, installed.error())};
  markEngineReadyNow(a);
  return launchEngine{std::move(installed.value().file), std::nullopt};
}

Result<std::unique_ptr<platform::HeldFile>> openReadyEngine(app& a,
                                                            const std::vector<std::string>& extra) {
  Result<launchEngine> engine = openLaunchEngine(a, extra);
  if (!engine.ok()) return engine.error();
  if (engine.value().failure) return *engine.value().failure;
  return std::move(engine.value().file);
}

Result<std::string> ensureEngine(app& a, const std::vector<std::string>& extra) {
  Result<std::unique_ptr<platform::HeldFile>> file = openReadyEngine(a, extra);
  if (!file.ok()) return file.error();
  return file.value()->path();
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
