/*
 * Checks how the settings file is loaded, migrated, saved and replaced, using real files in a
 * temporary folder. The load tests write a text to "config.json", call load on an app pointed at
 * that folder, then compare both the settings in memory and the exact bytes on disk, because
 * whether the file is rewritten matters as much as what was read. The last tests call
 * writeFileAtomic directly to cover its two ways of failing.
 */
#include "state/config.h"

#include <optional>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "state/app.h"
#include "state/deployment.h"
#include "testing/deep_json.h"
#include "testing/temp_dir.h"
#include "testing/text_files.h"

namespace orvane {
namespace {

using test_support::pathExists;
using test_support::readText;
using test_support::writeText;

// Put together here from the deployment values instead of calling defaultServer and
// defaultWebBase, so that a mistake in those functions shows up as a difference.
const std::string kDefaultServer = std::string(deployment::kDefaultGatewayHost) + ":8882";
const std::string kDefaultWebBase = std::string("https://") + deployment::kDefaultWebHost;

// Spelled out by hand to pin the file format: key order, two-space indentation, empty optional
// settings left out, and no newline at the end.
std::string defaultsFile() {
  return "{\n  \"server\": \"" + kDefaultServer + "\",\n  \"web_base\": \"" + kDefaultWebBase +
         "\"\n}";
}

class ConfigLoad : public ::testing::Test {
 protected:
  // load and save find the file through app::dir, so it must be set before a test calls either.
  ConfigLoad() { a.dir = dir.path(); }
  std::string path() const { return dir.at("config.json"); }

  test_support::TempDir dir;
  app a;
};

TEST_F(ConfigLoad, MissingFileWritesTheDefaults) {
  ASSERT_TRUE(a.load().ok());
  EXPECT_EQ(a.cfg, defaultConfig());
  EXPECT_EQ(readText(path()), defaultsFile());
  EXPECT_FALSE(pathExists(path() + ".tmp"));
}

TEST_F(ConfigLoad, Migrations) {
  // rewritten says whether load must save the file again; it is true just for the cases where an
  // address is replaced.
  struct Case {
    const char* name;
    std::string file;
    std::string wantServer;
    std::string wantWebBase;
    bool rewritten;
  };
  // The old addresses swap the two hosts: the web host with port 8882 is outdated as a server, and
  // the gateway host is outdated as a web base, though each is current in the other setting.
  const std::string legacyIPv4 = std::string(deployment::kLegacyIPv4) + ":8882";
  const std::string legacyWebHost = std::string(deployment::kDefaultWebHost) + ":8882";
  const std::string legacyWebBase = std::string("https://") + deployment::kDefaultGatewayHost;
  const Case cases[] = {
      {"server of spaces", R"({"server":"   ","web_base":"https://w.example"})", kDefaultServer,
       "https://w.example", true},
      {"valid server with spaces keeps them",
       R"({"server":" h.example:1 ","web_base":"https://w.example"})", " h.example:1 ",
       "https://w.example", false},
      {"legacy IPv4 server", R"({"server":")" + legacyIPv4 + R"(","web_base":"https://w.example"})",
       kDefaultServer, "https://w.example", true},
      {"legacy web host server",
       R"({"server":" )" + legacyWebHost + R"( ","web_base":"https://w.example"})", kDefaultServer,
       "https://w.example", true},
      {"legacy web base with slashes",
       R"({"server":"h:1","web_base":")" + legacyWebBase + R"(///"})", "h:1", kDefaultWebBase,
       true},
      {"empty web base", R"({"server":"h:1","web_base":" / "})", "h:1", kDefaultWebBase, true},
      {"web base with a trailing slash stays",
       R"({"server":"h:1","web_base":"https://w.example/"})", "h:1", "https://w.example/", false},
      {"keys in capitals", R"({"SERVER":"h:1","WEB_BASE":"https://w.example"})", "h:1",
       "https://w.example", false},
      {"missing keys keep the defaults", R"({"username":"u"})", kDefaultServer, kDefaultWebBase,
       false},
      {"null tokens alone cause no save",
       R"({"server":"h:1","web_base":"https://w.example","tunnel_tokens":null})", "h:1",
       "https://w.example", false},
  };
  // One app serves all the cases. load starts from defaultConfig each time, so nothing read in one
  // case reaches the next.
  for (const Case& c : cases) {
    writeText(path(), c.file);
    Status s = a.load();
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.text();
    EXPECT_EQ(a.cfg.Server, c.wantServer) << c.name;
    EXPECT_EQ(a.cfg.WebBase, c.wantWebBase) << c.name;
    EXPECT_TRUE(a.cfg.TunnelTokens.empty()) << c.name;
    if (c.rewritten) {
      // Comparing with the encoded settings in memory shows that the migrated values were saved,
      // not only applied.
      EXPECT_EQ(readText(path()), encodeConfig(a.cfg)) << c.name;
    } else {
      // The original text is not laid out as encodeConfig would write it, so even a save that
      // changed no value would be noticed here.
      EXPECT_EQ(readText(path()), c.file) << c.name << ": file must not be rewritten";
    }
  }
}

TEST_F(ConfigLoad, DecodingErrorsChangeNothingOnDisk) {
  struct Case {
    const char* name;
    const char* file;
    std::string wantServer;
  };
  // Text that does not parse applies nothing, so the "h:1" of the cut-off file is not taken over.
  // In the last case the server is decoded before web_base fails; its two spaces would be replaced
  // by the default if migration ran, so finding them unchanged proves that it did not.
  const Case cases[] = {
      {"not JSON", "server = x", kDefaultServer},
      {"cut off", R"({"server":"h:1")", kDefaultServer},
      {"wrong type after a good value", R"({"server":"  ","web_base":5})", "  "},
  };
  for (const Case& c : cases) {
    writeText(path(), c.file);
    EXPECT_FALSE(a.load().ok()) << c.name;
    EXPECT_EQ(a.cfg.Server, c.wantServer)
        << c.name << ": well-typed values stay, without migration";
    EXPECT_EQ(a.cfg.WebBase, kDefaultWebBase) << c.name;
    EXPECT_EQ(readText(path()), c.file) << c.name;
  }
}

// A file nested past the limit is a file that does not decode: the defaults stay in force and the
// file is left as it is.
TEST_F(ConfigLoad, FileNestedPastTheLimitDoesNotDecode) {
  for (const test_support::depthCase& c : test_support::kDepthCases) {
    // The enclosing object is itself one level, so a depth of 10 needs 9 nested arrays inside it.
    const std::string file = R"({"server":"h:1","web_base":"https://w.example","x":)" +
                             test_support::nestedArrays(c.depth - 1) + "}";
    writeText(path(), file);
    Status s = a.load();
    EXPECT_EQ(s.ok(), c.accepted) << c.depth << ": " << s.text();
    EXPECT_EQ(a.cfg.Server, c.accepted ? "h:1" : kDefaultServer) << c.depth;
    // The file stays the same either way: when accepted, neither address needs migration; when
    // refused, load returns before it could save.
    EXPECT_EQ(readText(path()), file) << c.depth;
  }
}

// A kill between writing "config.json.tmp" and renaming it leaves the temporary file beside the
// old, whole "config.json" (or beside none, on the very first save).
TEST_F(ConfigLoad, StaleTemporaryFileIsRemovedAndIgnored) {
  // Neither address is empty or an old default, so load has no reason to rewrite this file.
  const std::string kept = R"({"server":"kept.example:1","web_base":"http://127.0.0.1:9"})";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string wantServer;
  };
  const Case cases[] = {
      {"beside the file", kept, "kept.example:1"},
      {"without a file", std::nullopt, kDefaultServer},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, so that the second case really starts without a
    // "config.json".
    platform::removeFileQuietly(path());
    if (c.file) writeText(path(), *c.file);
    writeText(path() + ".tmp", R"({"server":"half.example:1","web_ba)");
    ASSERT_TRUE(a.load().ok()) << c.name;
    EXPECT_EQ(a.cfg.Server, c.wantServer) << c.name;
    EXPECT_FALSE(pathExists(path() + ".tmp")) << c.name;
    // With no file to read, load writes the defaults, and that save must succeed although a
    // temporary file of the same name was there before.
    EXPECT_EQ(readText(path()), c.file ? *c.file : defaultsFile()) << c.name;
  }
}

TEST_F(ConfigLoad, SaveRoundTripsEveryField) {
  a.cfg = defaultConfig();
  a.cfg.RememberToken = "dpapi:AAAA";
  a.cfg.Username = "bé<An>";
  a.cfg.TunnelTokens = {{"t2", "dpapi:B"}, {"t1", "dpapi:A"}};
  // Deliberately not in sorted order: a list has to come back in the order it was saved, unlike
  // the token map.
  a.cfg.AutoStart = {"t2", "t1"};
  remoteTunnel fields;
  fields.ID = "t1";
  fields.Name = "game";
  fields.Protocol = tunnelProtocol::tcp;
  fields.LocalHost = "127.0.0.1";
  fields.LocalPort = 25565;
  a.cfg.AutoStartFields = {{"t1", fields}};
  a.cfg.LastSelected = "t1";
  ASSERT_TRUE(a.save().ok());
  std::string text = readText(path());
  EXPECT_NE(text.find(R"("username": "bé\u003cAn\u003e")"), std::string::npos) << text;
  // find returns the first match, and tunnel_tokens comes before auto_start in the file, so both
  // positions belong to the token entries and not to the list, where "t2" is first.
  EXPECT_LT(text.find("\"t1\""), text.find("\"t2\"")) << "token entries sorted by id";
  EXPECT_NE(text.back(), '\n');

  // A second app begins with empty settings, so equality can only come from what the file holds.
  app b;
  b.dir = dir.path();
  ASSERT_TRUE(b.load().ok());
  EXPECT_EQ(b.cfg, a.cfg);
}

// "config.json" as clients before "auto_start_fields" read it: the same keys without that one.
struct olderConfig {
  std::string Server, WebBase, RememberToken, Username;
  std::map<std::string, std::string> TunnelTokens;
  std::vector<std::string> AutoStart;
  std::string LastSelected;

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field("server", &olderConfig::Server),
        json::field("web_base", &olderConfig::WebBase),
        json::fieldOmitEmpty("remember_token", &olderConfig::RememberToken),
        json::fieldOmitEmpty("username", &olderConfig::Username),
        json::fieldOmitEmpty("tunnel_tokens", &olderConfig::TunnelTokens),
        json::fieldOmitEmpty("auto_start", &olderConfig::AutoStart),
        json::fieldOmitEmpty("last_selected", &olderConfig::LastSelected),
    };
  }
};

// The stored fields of the marks are a key of their own: an older client reads everything else
// of the file as before (it drops the key when it writes the file, and the marks then start as
// marks without fields do).
TEST_F(ConfigLoad, OlderClientsReadAFileWithStoredMarkFields) {
  a.cfg = defaultConfig();
  a.cfg.Username = "demo";
  a.cfg.AutoStart = {"t1"};
  remoteTunnel fields;
  fields.ID = "t1";
  fields.LocalHost = "127.0.0.1";
  a.cfg.AutoStartFields = {{"t1", fields}};
  a.cfg.LastSelected = "t1";
  ASSERT_TRUE(a.save().ok());
  olderConfig older;
  // The file holds auto_start_fields, which olderConfig does not declare; decoding must pass over
  // the unknown key instead of failing.
  Status s = json::decode(readText(path()), older);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(older.Username, "demo");
  EXPECT_EQ(older.AutoStart, std::vector<std::string>{"t1"});
  EXPECT_EQ(older.LastSelected, "t1");
}

TEST(WriteFileAtomic, ReplacesTheFileAndLeavesNoTemporary) {
  test_support::TempDir dir;
  std::string path = dir.at("config.json");
  writeText(path, "old");
  ASSERT_TRUE(writeFileAtomic(path, "new").ok());
  EXPECT_EQ(readText(path), "new");
  EXPECT_FALSE(pathExists(path + ".tmp"));
}

TEST(WriteFileAtomic, FailedRenameRemovesTheTemporary) {
  test_support::TempDir dir;
  // A folder with content in the way makes the rename fail on every platform.
  std::string path = dir.at("config.json");
  ASSERT_TRUE(platform::createDirectories(platform::joinPath(path, "inside")).ok());
  Status s = writeFileAtomic(path, "data");
  EXPECT_FALSE(s.ok());
  // The temporary file lies beside the blocking folder, so writing it can succeed; it is the
  // failed rename that has to clean it up.
  EXPECT_FALSE(pathExists(path + ".tmp"));
}

TEST(WriteFileAtomic, FailedWriteIsReported) {
  test_support::TempDir dir;
  // The parent folder does not exist, so the temporary file cannot be created and the rename is
  // never reached.
  Status s = writeFileAtomic(platform::joinPath(dir.at("missing-folder"), "config.json"), "data");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.text().find("missing-folder"), std::string::npos) << s.text();
}

}  // namespace
}  // namespace orvane
