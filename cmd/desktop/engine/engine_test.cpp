/*
 * Exercises how the tunnel engine is checked, downloaded, verified, installed and reused, using
 * pure report checks, real runs of a development engine, and HTTP exchanges with a development
 * gateway. The provisioning tests arrange three things: what the gateway serves, what lies in the
 * temporary data directory, and the ready flag with its error. They then call the preparation or
 * the download itself, and judge the outcome by the returned text, the files left behind, the
 * gateway's request log and a file in which the engine records its starts. Tests that loop over
 * cases share one fixture, so a case must reset the gateway and whatever files, remembered report
 * or run records the previous one could have left.
 */
#include "engine/engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "engine/messages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testing/app_test.h"
#include "testing/deep_json.h"
#include "testing/dev_engine.h"
#include "testing/engine_keys.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using test_support::ScopedEnv;

// Not among requiredEngineCapabilities(), so passing it as an extra is what makes a preparation
// look beyond the plain ready state.
const std::string kUDP = "public-udp-v1";

// Both arguments are pasted into the JSON unescaped: `caps` must already be a list of quoted names
// separated by commas, such as "a","b", and an empty string gives an empty array.
std::string report(const std::string& version, const std::string& caps) {
  return R"({"version":")" + version + R"(","capabilities":[)" + caps + "]}";
}
// The three required names followed by the extra one, already quoted for report(), so a case using
// it can fail only on its version or its shape.
const std::string kAllCaps =
    R"("local-url-v1","http-stream-v1","connector-wss-v1","public-udp-v1")";

TEST(ValidateEngineMetadata, VersionsCapabilitiesAndShape) {
  // The wanted texts follow the order of the checks: shape first, then version, then capabilities.
  // A numeric "version" is therefore a shape error, while "4.1" is well-formed JSON with a bad
  // version because it has two numbers instead of three.
  const std::string bad(engine_text::kBadVersion), old(engine_text::kTooOld),
      shape(engine_text::kNotMetadata);
  struct Case {
    std::string output;
    std::vector<std::string> extra;
    std::string want;  // empty: accepted
  };
  // An oversized number must count as a bad version rather than wrap or be clamped to something
  // that passes the 4.1 minimum. When several capabilities are missing, the first in the required
  // order is named, hence "local-url-v1" for a report with no capabilities field.
  const Case cases[] = {
      {report("4.1.0", kAllCaps), {}, ""},
      {report("4.1.7", kAllCaps), {}, ""},
      {report("5.0.0", kAllCaps), {}, ""},
      {report("4.2.0", kAllCaps), {kUDP}, ""},
      {"\n  " + report("4.2.0", kAllCaps) + "\r\n", {}, ""},  // white space around it
      {report("+4.1.0", kAllCaps), {}, ""},                   // a sign is allowed
      {report("4.2.-0", kAllCaps), {}, ""},                   // minus zero is not negative
      {report("4.0.9", kAllCaps), {}, old},
      {report("3.9.9", kAllCaps), {}, old},
      {report("4.1", kAllCaps), {}, bad},
      {report("4.1.0.1", kAllCaps), {}, bad},
      {report("4.1.0-beta", kAllCaps), {}, bad},
      {report("v4.1.0", kAllCaps), {}, bad},
      {report("", kAllCaps), {}, bad},
      {report("4..0", kAllCaps), {}, bad},
      {report("4.-1.0", kAllCaps), {}, bad},
      {report("99999999999999999999999.1.0", kAllCaps), {}, bad},
      {R"({"version":"4.2.0"})", {}, "engine thiếu capability local-url-v1"},
      {report("4.2.0", R"("local-url-v1","connector-wss-v1")"),
       {},
       "engine thiếu capability http-stream-v1"},
      {report("4.2.0", R"("local-url-v1","http-stream-v1","connector-wss-v1")"),
       {kUDP},
       "engine thiếu capability public-udp-v1"},
      {report("4.2.0", R"("LOCAL-URL-V1","http-stream-v1","connector-wss-v1")"),
       {},
       "engine thiếu capability local-url-v1"},  // exact match, case included
      {"engine 4.2.0\n" + report("4.2.0", kAllCaps), {}, shape},
      {report("4.2.0", kAllCaps) + "\nbye", {}, shape},
      {"", {}, shape},
      {R"({"version":420,"capabilities":[]})", {}, shape},
  };
  for (const Case& c : cases) {
    // A successful Status has an empty text, so one comparison covers accepted and refused reports
    // alike.
    Status s = validateEngineMetadata(c.output, c.extra);
    EXPECT_EQ(s.text(), c.want) << c.output;
  }
}

TEST(ValidateEngineMetadata, ReportNestedPastTheLimitIsNoReport) {
  // The arrays sit inside the report object, which takes one level itself: for a depth of 10, nine
  // nested arrays are generated. The "extra" field means nothing to the check, so an accepted case
  // also shows that unknown fields are tolerated.
  for (const test_support::depthCase& c : test_support::kDepthCases) {
    // The report object is one of the levels.
    const std::string output = R"({"version":"4.2.0","capabilities":[)" + kAllCaps +
                               R"(],"extra":)" + test_support::nestedArrays(c.depth - 1) + "}";
    EXPECT_EQ(validateEngineMetadata(output, {}).text(),
              c.accepted ? "" : std::string(engine_text::kNotMetadata))
        << c.depth;
  }
}

// Provisioning against the development gateway over real HTTP, with a temporary data directory.
class Provisioning : public test_support::gatewayAppTest {
 protected:
  // The base fixture must come first because the gateway's address is read below. The engine
  // folder is created here so that tests can place an installed file before any download has
  // happened.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    ASSERT_TRUE(data.created());
    ASSERT_TRUE(platform::createDirectories(data.at("engine")).ok());
    // The configuration is shared state guarded by mu, even though no background task has been
    // started by this fixture's own code.
    MutexLock lock(a.mu);
    a.cfg.WebBase = gw.url() + "//";  // trailing slashes are dropped from the download URL
  }

  std::string installed() const { return enginePath(data.path()); }
  std::string keptSignature() const { return engineSignaturePath(data.path()); }
  bool downloadLeft() const { return test_support::pathExists(engineDownloadPath(data.path())); }
  std::string devEngineBytes() const {
    return test_support::readText(test_support::devEnginePath());
  }
  // Writes the engine file alone. Without a matching signature beside it the file counts as
  // missing, so a test that wants it accepted must also write keptSignature(). A failed assertion
  // here leaves only this helper, not the calling test.
  void install(const std::string& bytes) {
    ASSERT_TRUE(platform::writeFileDurably(installed(), bytes).ok());
    ASSERT_TRUE(platform::makeOwnerExecutable(installed()).ok());
  }
  // Leaves a verifiable engine with its signature, and the gateway able to serve the same engine:
  // tests that damage the installed file afterwards rely on a download succeeding with no further
  // set-up.
  void installDevEngine() { ASSERT_TRUE(test_support::installSignedDevEngine(gw, installed())); }
  // Sets the flag and its error under one lock, the way a previous preparation would have left
  // them. It changes no file, so a test can claim readiness for an engine that is damaged or was
  // never run.
  void setReady(bool ready, std::string error = "") {
    MutexLock lock(a.mu);
    a.engineReady = ready;
    a.engineError = std::move(error);
  }
  // Copies both fields under a single lock, so the pair belongs to one moment and can be compared
  // as a whole.
  std::pair<bool, std::string> engineState() {
    MutexLock lock(a.mu);
    return {a.engineReady, a.engineError};
  }
  // As a new process would start: no "--version" report remembered.
  void forgetReport() {
    // The remembered report is guarded by engineMu, not mu. The text and its hash are cleared
    // together because the hash is what decides whether the text applies to a file.
    MutexLock lock(a.engineMu);
    a.engineReport.clear();
    a.engineReportSHA256.clear();
  }
  // The engine download requests the gateway received, and those of its signature.
  std::vector<nlohmann::json> requestsTo(const std::string& prefix) {
    std::vector<nlohmann::json> out;
    for (const auto& r : gw.requests()) {
      // rfind with position 0 can match only at the start, which makes this a prefix test that
      // does not search the rest of the path.
      if (r.value("path", "").rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }
  std::vector<nlohmann::json> downloads() {
    // The trailing "?" keeps signature requests out of this count: their path continues with
    // ".sig" before the query, so "portwarren-orvane.exe.sig?version=4.2.0" does not match.
    return requestsTo("/downloads/portwarren-orvane.exe?");
  }
  std::vector<nlohmann::json> signatureFetches() {
    return requestsTo("/downloads/portwarren-orvane.exe.sig");
  }
  Status download(uint64_t limit = kEngineDownloadLimit,
                  const std::vector<std::string>& keys = trustedEngineKeys()) {
    // downloadEngine requires the caller to hold engineMu. Calling it directly skips
    // openLaunchEngine, so the error texts seen through this helper lack the "không thể cài tunnel
    // engine: " prefix.
    MutexLock lock(a.engineMu);
    return downloadEngine(a, {}, limit, keys);
  }
  // How many times any copy of the development engine has started since the test began (it
  // records every start in ORVANE_DEV_ENGINE_RUNS).
  size_t engineRuns() const {
    // The file appears only with the first start, so a missing file means zero runs. Each start
    // adds one line, and counting line ends gives the number of runs.
    std::string text = test_support::pathExists(runsFile) ? test_support::readText(runsFile) : "";
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Must stay declared before recordRuns: members are initialised in declaration order, and the
  // environment variable takes its value from this string.
  std::string runsFile = data.at("engine-runs");
  ScopedEnv recordRuns{"ORVANE_DEV_ENGINE_RUNS", runsFile};
};

TEST_F(Provisioning, FirstStartDownloadsChecksAndInstalls) {
  test_support::serveDevEngine(gw);
  // The time is printed for information only; no assertion depends on it, so a slow machine cannot
  // fail the test here.
  auto begin = std::chrono::steady_clock::now();
  (void)prepareEngine(a);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begin);
  std::cout << "[ provisioning: download and check took " << took.count() << " ms ]\n";
  EXPECT_EQ(engineState(), std::make_pair(true, std::string()));
  EXPECT_EQ(test_support::readText(installed()), devEngineBytes());
  EXPECT_FALSE(downloadLeft());
  EXPECT_TRUE(verifyInstalledEngine(installed(), trustedEngineKeys()).ok())
      << "its signature is kept beside it";
  auto reqs = downloads();
  auto sigs = signatureFetches();
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/downloads/portwarren-orvane.exe?version=4.2.0");
  EXPECT_EQ(sigs[0]["path"], "/downloads/portwarren-orvane.exe.sig?version=4.2.0");
  // Neither the engine nor its signature may be requested with the user's credentials. Header
  // names are lowered first because HTTP treats them without regard to case.
  for (const auto& r : {reqs[0], sigs[0]}) {
    EXPECT_EQ(r["method"], "GET");
    for (const auto& h : r["headers"])
      EXPECT_NE(toLowerASCII(h.value("name", "")), "authorization");
  }
  EXPECT_EQ(engineRuns(), 1u) << "the one check of the verified download";

  // Ready: the next preparation neither runs nor downloads anything.
  Result<std::string> again = ensureEngine(a, {});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(again.value(), installed());
  EXPECT_EQ(downloads().size(), 1u);
}

TEST_F(Provisioning, RefusedRepliesLeaveNoFileAndAreReportedWrapped) {
  const std::string path = "/downloads/portwarren-orvane.exe";
  struct Case {
    const char* name;
    nlohmann::json fault;  // null: no engine file is configured (404)
    int status;
  };
  const Case cases[] = {
      {"no engine file", nullptr, 404},
      {"server error", {{"path", path}, {"status", 500}}, 500},
      {"redirect", {{"path", path}, {"redirect", gw.url() + "/elsewhere.exe"}}, 302},
      {"permanent redirect",
       {{"path", path}, {"redirect", gw.url() + "/elsewhere.exe"}, {"status", 308}},
       308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the configured engine, the faults and the request log. Without it, the two requests
    // made by each case would add up and break the count of one download below.
    gw.control("POST", "/_dev/reset");
    // The real engine is served behind each fault, so only the faulty reply can explain the
    // refusal. The null case adds neither engine nor fault and gets the gateway's own 404.
    if (!c.fault.is_null()) {
      test_support::serveDevEngine(gw);
      gw.addFault(c.fault);
    }
    setReady(false);
    (void)prepareEngine(a);
    std::string cause = "gateway trả về HTTP " + std::to_string(c.status);
    // prepareEngine stores the wrapped text, prefix included, whereas the ensureEngine call
    // further down leaves only the cause in the same field. For status 500 the cause is "gateway
    // trả về HTTP 500".
    EXPECT_EQ(engineState(), std::make_pair(false, "không thể cài tunnel engine: " + cause));
    EXPECT_FALSE(test_support::pathExists(installed()));
    EXPECT_FALSE(downloadLeft());
    EXPECT_EQ(downloads().size(), 1u) << "a redirect is never followed";

    // The fault is still in force, so this second attempt fails the same way and shows the
    // difference in what is stored. The cause must also remain reachable on its own, not just as
    // part of the wrapped text.
    Result<std::string> r = ensureEngine(a, {});
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->text(), cause);
    EXPECT_EQ(engineState().second, cause) << "ensureEngine keeps the unwrapped text";
  }
}

TEST_F(Provisioning, UnreachableGatewayGivesTheTransportError) {
  {
    MutexLock lock(a.mu);
    // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
    // fails. The inner block releases mu before the download, which must be entered without it.
    a.cfg.WebBase = "http://127.0.0.1:1";
  }
  Status s = download();
  EXPECT_FALSE(s.ok());
  // A text that mentions no gateway reply shows that the transport's error came through instead of
  // being turned into an HTTP status.
  EXPECT_EQ(s.text().find("gateway trả về"), std::string::npos) << s.text();
  EXPECT_FALSE(downloadLeft());
}

// The limit's exact edge with a small limit: limit bytes are accepted (and then checked), one more
// byte is refused; the partial file never stays.
TEST_F(Provisioning, BodyOneBytePastTheLimitIsRefusedAndRemoved) {
  const uint64_t limit = 4096;
  struct Case {
    uint64_t size;
    std::string want;
  };
  // The first case proves acceptance indirectly: 4,096 bytes pass the size check and only then
  // fail for want of a signature. At 4,097 bytes the size error comes first, so the two texts tell
  // which side of the edge was taken.
  const Case cases[] = {
      // Accepted in size, then refused: the gateway has no signature for it (no engine file).
      {limit, std::string(engine_text::kUnsigned)},
      {limit + 1, std::string(engine_text::kTooLarge)},
      {limit * 64, std::string(engine_text::kTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    gw.control("POST", "/_dev/reset");
    gw.addFault({{"path", "/downloads/portwarren-orvane.exe"}, {"oversize", c.size}});
    EXPECT_EQ(download(limit).text(), c.want);
    EXPECT_FALSE(downloadLeft());
    EXPECT_FALSE(test_support::pathExists(installed()));
  }
}

TEST_F(Provisioning, RealLimitRefuses128MiBPlusOneByte) {
  // Asks for 134,217,729 bytes, one more than the default limit, which download() uses here
  // because no smaller one is passed.
  gw.addFault(
      {{"path", "/downloads/portwarren-orvane.exe"}, {"oversize", kEngineDownloadLimit + 1}});
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(download().text(), engine_text::kTooLarge);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begin);
  std::cout << "[ 128 MiB + 1 byte refused after " << took.count() << " ms ]\n";
  EXPECT_FALSE(downloadLeft());
  EXPECT_FALSE(test_support::pathExists(installed()));
}

TEST_F(Provisioning, IncompatibleDownloadNeverReplacesTheInstalledEngine) {
  installDevEngine();
  const std::string signature = test_support::readText(keptSignature());
  gw.control("PUT", "/_dev/engine", "not an engine");  // signed by the gateway, so it is run
  // The gateway's signature is valid, so the file gets as far as its "--version" run and fails
  // there. The rename comes only after that check, which is why both the installed engine and its
  // signature must be unchanged afterwards.
  EXPECT_EQ(download().text(),
            std::string(engine_text::kIncompatible) + std::string(engine_text::kVersionUnreadable));
  EXPECT_EQ(test_support::readText(installed()), devEngineBytes());
  EXPECT_EQ(test_support::readText(keptSignature()), signature);
  EXPECT_FALSE(downloadLeft());
}

// Every way a download can lack a valid signature: refused with the file removed, nothing kept
// and no process started.
TEST_F(Provisioning, DownloadWithoutAValidSignatureIsRemovedAndNeverRuns) {
  const std::string sigPath = "/downloads/portwarren-orvane.exe.sig";
  struct Case {
    const char* name;
    std::function<void()> arrange;  // with the development engine served and signed
  };
  const Case cases[] = {
      {"one flipped byte in the file",
       [&] {
         // Fetched before the upload on purpose: the gateway signs whatever engine it is given, so
         // putting the altered bytes replaces the signature. Restoring the earlier one afterwards
         // gives a genuine signature that belongs to other bytes.
         std::string signature = test_support::gatewaySignature(gw);
         std::string bytes = devEngineBytes();
         // Flips the lowest bit of the middle byte. The length stays the same, so only the hash
         // can reveal the change.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         ASSERT_EQ(gw.raw("PUT", "/_dev/engine", bytes).status, 200);
         ASSERT_EQ(gw.raw("PUT", "/_dev/engine/signature", signature).status, 200);
       }},
      {"signed by another key",
       [&] {
         gw.control("POST", "/_dev/engine/signature", {{"fault", "wrong-key"}});
       }},
      {"tampered signature",
       [&] {
         gw.control("POST", "/_dev/engine/signature", {{"fault", "tampered"}});
       }},
      {"missing signature",
       [&] {
         gw.control("POST", "/_dev/engine/signature", {{"fault", "missing"}});
       }},
      {"signature answered 500",
       [&] {
         gw.addFault({{"path", sigPath}, {"status", 500}});
       }},
      {"signature redirected",
       [&] {
         gw.addFault({{"path", sigPath}, {"redirect", gw.url() + "/elsewhere.sig"}});
       }},
      {"truncated signature",
       [&] {
         std::string signature = test_support::gatewaySignature(gw);
         // One byte short, so the DER structure announces more data than it holds.
         gw.raw("PUT", "/_dev/engine/signature", signature.substr(0, signature.size() - 1));
       }},
      {"oversized signature: a valid one padded past 4 KiB",
       [&] {
         std::string signature = test_support::gatewaySignature(gw);
         // Makes 4,097 bytes, one past kEngineSignatureLimit. The valid signature is still at the
         // front, so the refusal must not depend on how a verifier treats trailing zeros.
         signature.resize(kEngineSignatureLimit + 1, '\0');
         gw.raw("PUT", "/_dev/engine/signature", signature);
       }},
      {"empty signature", [&] { gw.raw("PUT", "/_dev/engine/signature", ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.control("POST", "/_dev/reset");
    test_support::serveDevEngine(gw);
    // Runs after the engine is served, because the arrangements start from a good engine and
    // signature and spoil one thing.
    c.arrange();
    setReady(false);
    (void)prepareEngine(a);
    // A missing, failing, redirected or malformed signature gives the same text as a wrong one:
    // the reply's HTTP status is not reported for the signature as it is for the engine.
    EXPECT_EQ(engineState(), std::make_pair(false, std::string("không thể cài tunnel engine: ") +
                                                       std::string(engine_text::kUnsigned)));
    EXPECT_FALSE(test_support::pathExists(installed()));
    EXPECT_FALSE(test_support::pathExists(keptSignature()));
    EXPECT_FALSE(downloadLeft());
    EXPECT_EQ(downloads().size(), 1u);
    // The run record is not cleared between cases, so zero here covers the cases before this one
    // as well.
    EXPECT_EQ(engineRuns(), 0u) << "nothing ran";
  }
}

// The trusted keys are a list, so a deployment can add a new key before it retires the old one.
TEST_F(Provisioning, AnyKeyOfTheListMayHaveSigned) {
  using test_support::fromBase64;
  // downloadEngine takes decoded DER keys, the form trustedEngineKeys() holds, so the base64
  // constants are decoded first.
  const std::string dev = fromBase64(test_support::kDevEngineKey);
  const std::string other = fromBase64(test_support::kOtherEngineKey);
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool accepted;
  };
  const Case cases[] = {
      {"the second key signed", {dev, other}, true},
      {"the only key signed", {other}, true},
      {"the signer is not listed", {dev}, false},
      {"no key at all", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.control("POST", "/_dev/reset");
    test_support::serveDevEngine(gw);
    gw.control("POST", "/_dev/engine/signature", {{"fault", "wrong-key"}});  // signed by `other`
    // An accepted case leaves its engine installed. Without this removal, a later refused case
    // would find that file and fail its check that nothing was installed.
    platform::removeFileQuietly(installed());
    Status s = download(kEngineDownloadLimit, c.keys);
    EXPECT_EQ(s.ok(), c.accepted) << s.text();
    EXPECT_EQ(test_support::pathExists(installed()), c.accepted);
    EXPECT_FALSE(downloadLeft());
    if (c.accepted) {
      EXPECT_TRUE(verifyInstalledEngine(installed(), c.keys).ok());
    }
  }
}

// An installed engine is verified against its kept signature before every use; one changed in
// place, or without its signature, is downloaded again and never runs.
TEST_F(Provisioning, InstalledEngineChangedInPlaceIsDownloadedAgainAndNeverRuns) {
  struct Case {
    const char* name;
    bool ready;
    std::function<void()> change;
  };
  // The cases with ready set to true matter most: engineReady saves a run of the engine, never the
  // signature check, so a file changed during a session is still noticed.
  const Case cases[] = {
      {"byte appended, at start-up", false,
       [&] { ASSERT_TRUE(platform::appendToFile(installed(), "x").ok()); }},
      {"byte appended, while ready", true,
       [&] { ASSERT_TRUE(platform::appendToFile(installed(), "x").ok()); }},
      {"signature removed", false, [&] { platform::removeFileQuietly(keptSignature()); }},
      {"signature of other bytes", true,
       [&] {
         // The gateway is made to sign other bytes, and that signature is stored beside the real
         // engine: valid by itself, but for another file. The development engine is then served
         // again so that the replacement download can succeed.
         gw.control("PUT", "/_dev/engine", "other bytes");
         ASSERT_TRUE(
             platform::writeFileDurably(keptSignature(), test_support::gatewaySignature(gw)).ok());
         test_support::serveDevEngine(gw);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.control("POST", "/_dev/reset");
    // Starts each case without a remembered report, so the expected single run does not depend on
    // what an earlier case learnt about the same bytes.
    forgetReport();
    installDevEngine();
    c.change();
    const std::string changed = test_support::readText(installed());
    setReady(c.ready);
    // Cleared after the change and just before the call, so the count covers ensureEngine alone.
    platform::removeFileQuietly(runsFile);
    Result<std::string> r = ensureEngine(a, {});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(downloads().size(), 1u);
    EXPECT_EQ(engineRuns(), 1u) << "only the check of the new download ran";
    EXPECT_EQ(test_support::readText(installed()), devEngineBytes());
    EXPECT_TRUE(verifyInstalledEngine(installed(), trustedEngineKeys()).ok());
    EXPECT_EQ(engineState(), std::make_pair(true, std::string()));
  }
}

// When the new download is refused too, the changed file stays unused and the engine not ready.
TEST_F(Provisioning, ChangedEngineWithNoGoodDownloadIsNotReady) {
  installDevEngine();
  ASSERT_TRUE(platform::appendToFile(installed(), "x").ok());
  // The installed file is already altered, and now its replacement cannot be verified either, so
  // neither file may run.
  gw.control("POST", "/_dev/engine/signature", {{"fault", "missing"}});
  setReady(true);
  platform::removeFileQuietly(runsFile);
  Result<std::string> r = ensureEngine(a, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "không thể cài tunnel engine: " + std::string(engine_text::kUnsigned));
  // Readiness goes from true to false, and engineError keeps the bare cause while the returned
  // error carries the prefix.
  EXPECT_EQ(engineState(), std::make_pair(false, std::string(engine_text::kUnsigned)));
  EXPECT_EQ(engineRuns(), 0u);
}

// Only a signature that does not verify makes the installed engine count as missing: one that
// cannot be read is reported as that error, and nothing is downloaded or run.
TEST_F(Provisioning, InstalledEngineThatCannotBeReadIsReportedNotDownloadedAgain) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // A folder where a file is expected exists but cannot be read as one. That must stay distinct
  // from a missing file, which would lead to a download.
  const Case cases[] = {
      {"the engine is a folder",
       [&] {
         ASSERT_TRUE(platform::createDirectories(installed()).ok());
         ASSERT_TRUE(platform::writeFileDurably(keptSignature(), "signature").ok());
       }},
      {"its signature is a folder",
       [&] {
         installDevEngine();
         platform::removeFileQuietly(keptSignature());
         ASSERT_TRUE(platform::createDirectories(keptSignature()).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.control("POST", "/_dev/reset");
    for (const std::string& path : {installed(), keptSignature()}) {
      std::error_code ec;
      // The previous case leaves a folder at one of these paths, and the gateway's reset does not
      // touch the data directory. The error code overload keeps a failed removal from throwing.
      std::filesystem::remove_all(test_support::fsPath(path), ec);
    }
    c.arrange();
    test_support::serveDevEngine(gw);  // a download would succeed
    platform::removeFileQuietly(runsFile);
    setReady(false);
    Result<std::string> r = ensureEngine(a, {});
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().cause(), nullptr);
    const std::string cause = r.error().cause()->text();
    // Any text but the unsigned one is accepted, since the wording is the platform's. The checks
    // below pin only how it is wrapped and stored.
    EXPECT_NE(cause, engine_text::kUnsigned);
    EXPECT_EQ(r.error().text(), std::string(engine_text::kInstallFailed) + cause);
    EXPECT_EQ(engineState(), std::make_pair(false, cause));
    EXPECT_EQ(downloads().size(), 0u);
    EXPECT_EQ(engineRuns(), 0u);
  }
}

// A program that can write to the data directory renames another file over the engine between
// its verification and its run: what runs is the verified file, or nothing.
TEST_F(Provisioning, FileRenamedOverTheEngineAfterItsVerificationNeverRuns) {
  // The run record holds the size of each started file, so a size other than this one gives away a
  // file that was not the verified engine.
  const uint64_t engineSize = devEngineBytes().size();
  struct Case {
    const char* name;
    bool installedFirst;  // a signed engine, not ready: its own check runs it
    std::string target;
  };
  const Case cases[] = {
      {"the download, before its --version check", false, engineDownloadPath(data.path())},
      {"the installed engine, before its --version check", true, installed()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.control("POST", "/_dev/reset");
    forgetReport();
    platform::removeFileQuietly(installed());
    platform::removeFileQuietly(keptSignature());
    if (c.installedFirst) {
      installDevEngine();
    } else {
      test_support::serveDevEngine(gw);
    }
    // Placed in the same folder as the targets, so the swap is a plain rename within one
    // directory.
    const std::string impostor = platform::joinPath(data.at("engine"), "impostor.exe");
    ASSERT_TRUE(test_support::writeImpostorEngine(impostor));
    platform::removeFileQuietly(runsFile);
    // Not ready, with the report forgotten above, so the installed engine has to be run for its
    // check. Otherwise the interval between verification and run would not occur in that case.
    setReady(false);
    {
      // Whether the rename succeeds depends on the platform, and so may the preparation's result;
      // both are printed and not asserted. What must hold is that the swap was tried, since
      // otherwise the case would prove nothing.
      test_support::swapAfterVerification swap(a, c.target, impostor);
      Result<std::string> r = ensureEngine(a, {});
      EXPECT_TRUE(swap.tried());
      std::cout << "[ " << c.name << ": the rename "
                << (swap.renamed() ? "went through" : "was refused") << ", the preparation "
                << (r.ok() ? "succeeded" : "failed: " + r.error().text()) << " ]\n";
    }
    // Removes the hook so that the next preparation goes through without a swap.
    a.afterEngineVerified = nullptr;
    // The impostor may now have the engine's name: the next preparation finds it unsigned and
    // downloads again, never running it either.
    Result<std::string> again = ensureEngine(a, {});
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(test_support::readText(installed()), devEngineBytes());
    std::vector<uint64_t> runs = test_support::devEngineRunSizes(runsFile);
    // An empty record would let the loop below pass without checking anything. The record covers
    // both preparations, the one with the swap and the one after it.
    EXPECT_FALSE(runs.empty());
    for (uint64_t size : runs) EXPECT_EQ(size, engineSize) << "only a verified file runs";
  }
}

// The download and its signature share one time limit: each within it alone is not enough, so
// engineMu, which every start waits for, is never held much past it.
TEST_F(Provisioning, DownloadAndSignatureShareOneTimeLimit) {
  test_support::serveDevEngine(gw);
  for (const char* path :
       {"/downloads/portwarren-orvane.exe", "/downloads/portwarren-orvane.exe.sig"}) {
    // The two delays add up to 3,000 ms against a limit of 2,500 ms. The download ends after about
    // 1,500 ms and leaves about 1,000 ms for a signature that needs 1,500, whereas separate limits
    // would let both through.
    gw.addFault({{"path", path}, {"delay_ms", 1500}});
  }
  Status s;
  {
    MutexLock lock(a.engineMu);
    s = downloadEngine(a, {}, kEngineDownloadLimit, trustedEngineKeys(),
                       std::chrono::milliseconds(2500));
  }
  EXPECT_FALSE(s.ok());
  // The failure must be the transport's time-out, not a status the gateway answered with.
  EXPECT_EQ(s.text().find("gateway trả về"), std::string::npos) << s.text();
  EXPECT_EQ(downloads().size(), 1u);
  EXPECT_FALSE(test_support::pathExists(installed()));
  EXPECT_FALSE(downloadLeft());
  EXPECT_EQ(engineRuns(), 0u);
}

// An installed engine without "public-udp-v1" serves tcp and http; a udp launch checks it,
// downloads again and, when the new file lacks it too, fails while the engine stays ready.
TEST_F(Provisioning, ExtraCapabilityMissingEverywhere) {
  // Applies to any copy of the development engine started during this test, so the installed file
  // and the downloaded one both report the three required capabilities and lack the extra one.
  ScopedEnv caps("ORVANE_DEV_ENGINE", "caps=local-url-v1;http-stream-v1;connector-wss-v1");
  installDevEngine();
  test_support::serveDevEngine(gw);
  ASSERT_TRUE(ensureEngine(a, {}).ok());
  EXPECT_EQ(downloads().size(), 0u) << "the installed engine passed its check";

  Result<std::string> udp = ensureEngine(a, {kUDP});
  ASSERT_FALSE(udp.ok());
  EXPECT_EQ(udp.error().text(),
            "không thể cài tunnel engine: engine tải về không tương thích: "
            "engine thiếu capability public-udp-v1");
  // The flag stays true because the required capabilities are served; only this launch is refused.
  // The stored error keeps the "không tương thích" part but not the outer installation prefix.
  EXPECT_EQ(
      engineState(),
      std::make_pair(
          true,
          std::string("engine tải về không tương thích: engine thiếu capability public-udp-v1")));
  EXPECT_EQ(downloads().size(), 1u);
  EXPECT_FALSE(downloadLeft());
  EXPECT_EQ(test_support::readText(installed()), devEngineBytes());
}

// While ready, a plain preparation costs nothing, but an extra capability is checked against the
// file's report (a "--version" run, once per file) and downloads when it fails.
TEST_F(Provisioning, ExtraCapabilityRechecksAndDownloads) {
  // A signed file that is no engine: only a run would tell.
  ASSERT_EQ(gw.raw("PUT", "/_dev/engine", "not an engine").status, 200);
  install("not an engine");
  ASSERT_TRUE(platform::writeFileDurably(keptSignature(), test_support::gatewaySignature(gw)).ok());
  // Claims a readiness this file never earned. The plain preparation below succeeds on the
  // signature alone, which shows that it does not start the engine.
  setReady(true);
  test_support::serveDevEngine(gw);
  ASSERT_TRUE(ensureEngine(a, {}).ok());
  EXPECT_EQ(downloads().size(), 0u);
  EXPECT_EQ(test_support::readText(installed()), "not an engine")
      << "not run, only its signature verified";

  // The extra capability needs a report, none is remembered for this file, and running it fails,
  // so the download follows.
  Result<std::string> udp = ensureEngine(a, {kUDP});
  ASSERT_TRUE(udp.ok()) << udp.error().text();
  EXPECT_EQ(downloads().size(), 1u);
  EXPECT_EQ(test_support::readText(installed()), devEngineBytes());
  EXPECT_EQ(engineState(), std::make_pair(true, std::string()));

  ASSERT_TRUE(ensureEngine(a, {kUDP}).ok());
  EXPECT_EQ(downloads().size(), 1u) << "the new engine passes its check";
}

TEST(InspectEngine, MisbehavingEngines) {
  const std::string engine = test_support::devEnginePath();
  struct Case {
    const char* behaviour;
    std::vector<std::string> extra;
    std::string want;
  };
  const Case cases[] = {
      {"", {kUDP}, ""},
      {"no-such-item", {}, ""},  // its warning goes to standard error, which is not read
      {"version=4.0.9", {}, std::string(engine_text::kTooOld)},
      {"version=4.1", {}, std::string(engine_text::kBadVersion)},
      {"caps=", {}, "engine thiếu capability local-url-v1"},
      {"prefix=hello ", {}, std::string(engine_text::kNotMetadata)},
      {"version-exit=3", {}, std::string(engine_text::kVersionUnreadable)},
      {"flood", {}, std::string(engine_text::kVersionUnreadable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // The engine started by inspectEngine inherits this variable, which selects how it misbehaves
    // for this one case.
    ScopedEnv env("ORVANE_DEV_ENGINE", std::string(c.behaviour));
    EXPECT_EQ(inspectEngine(engine, c.extra).text(), c.want);
  }
  test_support::TempDir dir;
  // A file that cannot be opened must not be confused with an engine that ran and gave no usable
  // report, so its error has to differ from kVersionUnreadable.
  Status missing = inspectEngine(dir.at("missing.exe"), {});
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.text(), engine_text::kVersionUnreadable) << "the platform's error";
}

TEST(InspectEngine, VersionThatHangsIsEndedAfterFiveSeconds) {
  ScopedEnv env("ORVANE_DEV_ENGINE", "version-hang");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(inspectEngine(test_support::devEnginePath(), {}).text(),
            engine_text::kVersionUnreadable);
  auto took = std::chrono::steady_clock::now() - begin;
  // The lower bound sits 100 ms under the five-second limit to allow for timer differences, and
  // shows that the engine was really given its time. The upper bound leaves room for ending the
  // process, yet fails if the wait were unbounded.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orvane
