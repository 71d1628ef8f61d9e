/*
 * Tests the release checks in two groups. The first calls the name, version, manifest and URL
 * functions directly, with tables of input and expected result, and needs no server. The second
 * uses a fixture that publishes a release on the development gateway, runs checkForUpdate against
 * it and looks at what was stored in a.update. The download tests then pass that stored manifest,
 * or altered copies of it, to downloadRelease with a target in the test's data directory.
 */
#include "engine/update.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/messages.h"
#include "platform/files.h"
#include "testing/app_test.h"
#include "testing/dev_engine.h"
#include "testing/engine_keys.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

TEST(ReleaseNames, OnlyPlainFileNamesPass) {
  // The pair says whether the name is accepted. The name holding a NUL is built with an explicit
  // length of 3, because a plain literal would end at the NUL and leave the acceptable name "a".
  const std::pair<std::string, bool> cases[] = {
      {"portwarren-orvane-desktop-2.4.0.exe", true},
      {"a", true},
      {"a..b.exe", true},
      {"", false},
      {".", false},
      {"..", false},
      {"..exe", false},
      {"../portwarren.exe", false},
      {"dir/portwarren.exe", false},
      {"dir\\portwarren.exe", false},
      {"C:portwarren.exe", false},
      {"portwarren.exe:stream", false},
      {"portwarren.exe.", false},  // Windows would drop the dot
      {"portwarren.exe ", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {std::string(201, 'a'), false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(isPlainFileName(name), plain) << name;
}

TEST(ReleaseVersions, NewerIsNumericPartByPart) {
  struct Case {
    std::string candidate, current;
    bool newer;
  };
  const Case cases[] = {
      {"2.4.0", "2.3.0.0", true},
      {"2.3.1", "2.3.0.0", true},
      {"10.0.0", "9.9.9.0", true},
      {"2.3.0", "2.3.0.0", false},
      {"2.2.9", "2.3.0.0", false},
      {"2.3.0", "2.3.0.1", false},
      {"2.10.0", "2.9.0", true},  // numbers, not text
      {"2.4", "2.3.0.0", false},  // the manifest's version has three parts
      {"2.4.0.0", "2.3.0.0", false},
      {"v2.4.0", "2.3.0.0", false},
      {"2.4.-0", "2.3.0", false},
      {"+2.4.0", "2.3.0", false},
      {"2.4.0 ", "2.3.0", false},
      {"4294967296.0.0", "2.3.0", false},
      {"2.4.0", "garbage", false},
      // Leading zeros: "099" is not 99 to every reader.
      {"099.0.0", "2.3.0.0", false},
      {"2.04.0", "2.3.0.0", false},
      {"2.4.00", "2.3.0.0", false},
      {"3.0.0", "02.3.0.0", false},
      {"0.0.1", "0.0.0", true},  // a zero on its own is a number
  };
  for (const Case& c : cases)
    EXPECT_EQ(isNewerRelease(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
}

// What a manifest's text must be once its signature has verified.
TEST(ReleaseManifestText, OneObjectOfUniqueKeysAndWellFormedFields) {
  const std::string hash(64, 'a');
  // Puts `extra` between the last field and the closing brace, so it must begin with a comma:
  // `,"size":20` yields an object with two "size" keys.
  auto text = [&](const std::string& version, const std::string& extra = "") {
    return R"({"version":")" + version + R"(","file":"p.exe","size":10,"sha256":")" + hash + "\"" +
           extra + "}";
  };
  // The two refusals tell which check failed: a bad name is reported only after the JSON, version,
  // size and hash have passed.
  const std::string shape(update_text::kBadManifest), name(update_text::kBadFileName);
  struct Case {
    std::string what, text, refusal;  // empty refusal: accepted
  } cases[] = {
      {"well formed", text("2.4.0"), ""},
      {"a key unknown to the client", text("2.4.0", R"(,"notes":{"a":1})"), ""},
      {"a key twice in a nested object", text("2.4.0", R"(,"notes":{"a":1,"A":2})"), shape},
      {"leading zero", text("099.0.0"), shape},
      {"the version twice", text("2.4.0", R"(,"version":"9.9.9")"), shape},
      {"the version twice, in another case", text("2.4.0", R"(,"Version":"9.9.9")"), shape},
      {"the size twice", text("2.4.0", R"(,"size":20)"), shape},
      {"an unknown key twice", text("2.4.0", R"(,"x":1,"X":2)"), shape},
      {"not an object", R"(["2.4.0"])", shape},
      {"not JSON", "{", shape},
      {"a name with a folder",
       R"({"version":"2.4.0","file":"a/p.exe","size":10,"sha256":")" + hash + "\"}", name},
  };
  for (const Case& c : cases) {
    Result<releaseManifest> m = decodeReleaseManifest(c.text);
    // The ASSERTs guard the calls after them: value() is read only from a result that succeeded
    // and error() only from one that failed.
    if (c.refusal.empty()) {
      ASSERT_TRUE(m.ok()) << c.what << ": " << m.error().text();
      // Holds for each accepted case because they are all built with version 2.4.0.
      EXPECT_EQ(m.value().Version, "2.4.0");
    } else {
      ASSERT_FALSE(m.ok()) << c.what;
      EXPECT_EQ(m.error().text(), c.refusal) << c.what;
    }
  }
}

// The base is given with a trailing slash and the expected URLs have a single one, so trimming is
// covered as well. Unescaped, "?" and "#" would end the path early and "%" would start an escape.
// The last name is UTF-8, where the two bytes of one letter are escaped separately.
TEST(ReleaseURLs, TheFileNameIsOneEscapedSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"portwarren-orvane-desktop-2.4.0.exe",
       "https://gw.example/downloads/portwarren-orvane-desktop-2.4.0.exe"},
      {"a b.exe", "https://gw.example/downloads/a%20b.exe"},
      {"a?x=1#y.exe", "https://gw.example/downloads/a%3Fx=1%23y.exe"},
      {"100%.exe", "https://gw.example/downloads/100%25.exe"},
      {"\xc3\xa9.exe", "https://gw.example/downloads/%C3%A9.exe"},
  };
  for (const auto& [file, url] : cases) {
    EXPECT_EQ(releaseFileURL("https://gw.example/", file), url) << file;
  }
}

// The manifest as the development gateway serves and signs it, read by the client's own code.
class ReleaseManifest : public test_support::gatewayAppTest {
 protected:
  void SetUp() override {
    // Without this wrapper a fatal failure in the base SetUp would only return from that function,
    // and the lines below would go on with a gateway that may not be running.
    ASSERT_NO_FATAL_FAILURE(gatewayAppTest::SetUp());
    MutexLock lock(a.mu);
    // The added slash makes the tests go through the trimming in the URL functions.
    a.cfg.WebBase = gw.url() + "/";
  }
  // Publishes a release with the given fields, using the development engine as the file unless a
  // path is given. An empty `{}` arrives as a JSON null, which the assignment to "path" turns into
  // an object. The ASSERT returns from this helper only; the calling test is marked failed but
  // continues.
  void offer(nlohmann::json release) {
    if (!release.contains("path"))
      release["path"] = test_support::gatewayVisiblePath(test_support::devEnginePath());
    ASSERT_FALSE(gw.control("POST", "/_dev/release", release).is_null());
  }
  // Returns a copy made under the lock, so tests can look at it without holding a.mu.
  std::optional<releaseManifest> offered() {
    MutexLock lock(a.mu);
    return a.update;
  }
};

// Follows one release from offer to finished file. The second check has the same manifest to
// compare with a.update, so it returns false although the release is still newer than 2.3.0.0.
TEST_F(ReleaseManifest, ANewerSignedReleaseIsTakenAndDownloadedWhole) {
  offer({{"version", "99.1.2"}});
  std::string logged;
  EXPECT_TRUE(checkForUpdate(a, "2.3.0.0", trustedReleaseKeys(), logged)) << logged;
  std::optional<releaseManifest> m = offered();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Version, "99.1.2");
  EXPECT_EQ(m->File,
            "portwarren-orvane-dev-engine" +
                std::string(test_support::devEnginePath().ends_with(".exe") ? ".exe" : ""));
  // The same release again is no news.
  EXPECT_FALSE(checkForUpdate(a, "2.3.0.0", trustedReleaseKeys(), logged));

  const std::string target = releaseDownloadPath(data.path());
  ASSERT_TRUE(downloadRelease(a.currentWebBase(), *m, target).ok());
  // Compares the contents themselves, independently of the size and hash that downloadRelease has
  // already checked.
  EXPECT_EQ(test_support::readText(target), test_support::readText(test_support::devEnginePath()));
}

TEST_F(ReleaseManifest, RefusedManifestsAreIgnoredAndLoggedOnce) {
  const std::string unsigned_(update_text::kUnsigned), name(update_text::kBadFileName),
      shape(update_text::kBadManifest);
  struct Case {
    nlohmann::json release;
    std::string want;  // the start of the refusal
  };
  const Case cases[] = {
      {{{"signature", "tampered"}}, unsigned_},
      {{{"signature", "wrong-key"}}, unsigned_},  // a key the build does not trust
      {{{"signature", "missing"}}, unsigned_},
      {{{"version", "2.3.0"}}, std::string(update_text::kNotNewer) + "2.3.0 <= 2.3.0.0"},
      {{{"version", "1.9.9"}}, std::string(update_text::kNotNewer)},
      {{{"version", "3.0"}}, shape},
      {{{"sha256", "abc"}}, shape},
      {{{"size", 0}}, shape},
      {{{"name", "../portwarren-orvane-desktop.exe"}}, name},
      {{{"name", "sub/portwarren-orvane-desktop.exe"}}, name},
      {{{"name", "sub\\portwarren-orvane-desktop.exe"}}, name},
      {{{"name", ".."}}, name},
  };
  for (const Case& c : cases) {
    // Withdraws the previous case's release first, so that each case is judged on its own fields.
    gw.control("DELETE", "/_dev/release");
    offer(c.release);
    // A fresh string for each case, so an earlier refusal cannot be mistaken for this one's.
    std::string logged;
    EXPECT_FALSE(checkForUpdate(a, "2.3.0.0", trustedReleaseKeys(), logged)) << c.release;
    // Only the start is compared, since the not-newer text goes on with the two versions.
    EXPECT_TRUE(logged.starts_with(c.want)) << c.release << ": " << logged;
    EXPECT_FALSE(offered()) << c.release;
    // The same refusal the next time is not logged again.
    const std::string first = logged;
    EXPECT_FALSE(checkForUpdate(a, "2.3.0.0", trustedReleaseKeys(), logged));
    // checkForUpdate logs only when the text differs from this string, so its staying the same is
    // what keeps the second refusal quiet.
    EXPECT_EQ(logged, first);
  }
}

TEST_F(ReleaseManifest, TheEngineKeysDoNotSignReleases) {
  // The build's engine keys and release keys are separate lists: a manifest the release key
  // signed does not verify with the engine's, whatever key the gateway used for its engine.
  offer({});
  std::string logged;
  // Passes the engine's keys where the release keys belong; the refusal has to come from the
  // signature, before the version is looked at.
  EXPECT_FALSE(checkForUpdate(a, "2.3.0.0", trustedEngineKeys(), logged));
  EXPECT_EQ(logged, update_text::kUnsigned);
}

TEST_F(ReleaseManifest, ADownloadThatDiffersFromTheManifestIsRemoved) {
  offer({});
  std::string logged;
  // Fatal on failure, because the next line dereferences the stored release.
  ASSERT_TRUE(checkForUpdate(a, "2.3.0.0", trustedReleaseKeys(), logged)) << logged;
  const releaseManifest good = *offered();
  const std::string target = releaseDownloadPath(data.path());
  struct Case {
    std::string what;
    releaseManifest m;
    std::string want;
  };
  // Four copies of a manifest that passed the check, each changed in one field, so each failure
  // has a single cause.
  releaseManifest wrongHash = good, shorter = good, longer = good, missing = good;
  // Swaps the first digit for a different one: '0' becomes '1', anything else becomes '0'. The
  // hash keeps its 64 digits and differs from the file's.
  wrongHash.SHA256[0] = wrongHash.SHA256[0] == '0' ? '1' : '0';
  shorter.Size -= 1;  // the file is one byte longer than the manifest says
  longer.Size += 1;
  // The name is well formed but nothing is served under it, so the download ends with the
  // gateway's 404.
  missing.File = "not-there.exe";
  const Case cases[] = {
      {"wrong hash", wrongHash, std::string(update_text::kWrongHash)},
      {"file longer than said", shorter, std::string(update_text::kWrongSize)},
      {"file shorter than said", longer, std::string(update_text::kWrongSize)},
      {"no such file", missing, std::string(update_text::kGatewayStatus) + "404"},
  };
  // The cases share one target path. Since each ends by checking that the file is gone, no case
  // starts with a file left by the one before.
  for (const Case& c : cases) {
    Status s = downloadRelease(a.currentWebBase(), c.m, target);
    EXPECT_EQ(s.text(), c.want) << c.what;
    EXPECT_FALSE(test_support::pathExists(target)) << c.what;
  }
}

}  // namespace
}  // namespace orvane
