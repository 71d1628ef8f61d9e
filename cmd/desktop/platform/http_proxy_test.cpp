/*
 * Checks which proxy proxyForURL picks for a URL under a controlled environment. Tables of cases
 * pair an environment with a URL and the expected result, where an empty string means a direct
 * connection. proxyEnv first clears the variables that proxyForURL reads and then sets those of
 * the case, so settings of the machine running the tests cannot change a result. The environment
 * belongs to the whole process, so a proxyEnv has to be gone before the next case sets up its own.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/http_client.h"
#include "testing/scoped_env.h"

namespace orvane::platform {
namespace {

using test_support::ScopedEnv;

// Covers both spellings of the names proxyForURL reads. A variable it starts to read must be added
// here too, or the machine's own value would leak into the cases.
const std::vector<std::string> kProxyVariables = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                  "https_proxy", "NO_PROXY",   "no_proxy"};

using envList = std::vector<std::pair<std::string, std::string>>;

// Every proxy variable removed, then the given ones set, for the life of the object.
class proxyEnv {
 public:
  // The pairs are applied in list order. Where names ignore case, a later "http_proxy" therefore
  // overwrites an earlier "HTTP_PROXY".
  explicit proxyEnv(const envList& set) {
    for (const auto& name : kProxyVariables) {
      scopes_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    for (const auto& [name, value] : set) {
      scopes_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }
  proxyEnv(const proxyEnv&) = delete;
  proxyEnv& operator=(const proxyEnv&) = delete;
  // The explicit loop is needed because a vector does not promise in which order it destroys its
  // elements. A variable that was removed and then set has two scopes here, and the one from the
  // removal has to be undone last.
  ~proxyEnv() {
    while (!scopes_.empty()) scopes_.pop_back();  // newest first, so the originals come back
  }

 private:
  // Oldest first. Held by pointer so that growing the vector never moves a ScopedEnv.
  std::vector<std::unique_ptr<ScopedEnv>> scopes_;
};

// Windows treats "HTTP_PROXY" and "http_proxy" as one variable.
bool envNamesIgnoreCase() {
  // proxyEnv has cleared both spellings before this one is set, so a lower-case value from outside
  // cannot be mistaken for a case-insensitive match.
  proxyEnv env(envList{{"HTTP_PROXY", "x"}});
  return getEnv("http_proxy").has_value();
}

struct proxyCase {
  // Names the case in the output of a failed check.
  std::string what;
  envList env;
  std::string url;
  // The exact string expected from proxyForURL; empty for a direct connection.
  std::string want;
  bool needsDistinctNames = false;  // sets an upper- and a lower-case name to different values
};

TEST(ProxyForURLTest, FollowsTheEnvironment) {
  const std::string p = "http://proxy.test:3128";
  const std::vector<proxyCase> cases = {
      {"nothing set", {}, "http://gw.example/x", ""},
      {"nothing set, https", {}, "https://gw.example/x", ""},
      {"http variable for http", {{"HTTP_PROXY", p}}, "http://gw.example/x", p},
      {"http variable not for https", {{"HTTP_PROXY", p}}, "https://gw.example/x", ""},
      {"https variable for https", {{"HTTPS_PROXY", p}}, "https://gw.example/x", p},
      {"https variable not for http", {{"HTTPS_PROXY", p}}, "http://gw.example/x", ""},
      {"lower-case http name", {{"http_proxy", p}}, "http://gw.example/x", p},
      {"lower-case https name", {{"https_proxy", p}}, "https://gw.example/x", p},
      {"scheme letters in any case", {{"HTTPS_PROXY", p}}, "HTTPS://gw.example/x", p},
      {"upper-case name wins",
       {{"HTTP_PROXY", p}, {"http_proxy", "http://other.test:1"}},
       "http://gw.example/x",
       p,
       true},
      {"empty upper-case name gives way",
       {{"HTTPS_PROXY", ""}, {"https_proxy", p}},
       "https://gw.example/x",
       p,
       true},
      {"value without scheme is http",
       {{"HTTPS_PROXY", "proxy.test:3128"}},
       "https://gw.example/",
       p},
      {"value keeps its scheme",
       {{"HTTPS_PROXY", "https://proxy.test:8443"}},
       "https://gw.example/",
       "https://proxy.test:8443"},
      {"user information kept",
       {{"HTTP_PROXY", "http://u:p@proxy.test:3128"}},
       "http://gw.example/",
       "http://u:p@proxy.test:3128"},
      {"other schemes never", {{"HTTP_PROXY", p}, {"HTTPS_PROXY", p}}, "ftp://gw.example/", ""},
      {"not a URL", {{"HTTP_PROXY", p}}, "gw.example/x", ""},
  };
  // Found out once, before a case has its environment in place; the probe's own variable is gone
  // again when the call returns.
  bool foldsCase = envNamesIgnoreCase();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsDistinctNames && foldsCase) continue;
    // Lives for one turn of the loop, so each case starts from cleared variables.
    proxyEnv env(c.env);
    EXPECT_EQ(proxyForURL(c.url), c.want);
  }
}

TEST(ProxyForURLTest, LoopbackIsAlwaysDirect) {
  // Both schemes have a proxy and NO_PROXY stays unset, so neither a missing proxy nor an
  // exception list can explain an empty result below.
  proxyEnv env(
      envList{{"HTTP_PROXY", "http://proxy.test:3128"}, {"HTTPS_PROXY", "http://proxy.test:3128"}});
  for (const char* url : {"http://localhost/", "http://LOCALHOST:8080/x", "https://localhost./",
                          "http://app.localhost/", "http://127.0.0.1:1234/", "http://127.9.8.7/",
                          "https://[::1]:443/", "http://[::ffff:127.0.0.1]/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(proxyForURL(url), "");
  }
  // Only the loopback range, and only the name "localhost" itself or below it.
  for (const char* url :
       {"http://128.0.0.1/", "http://[::2]/", "http://localhost.example/", "http://mylocalhost/"}) {
    SCOPED_TRACE(url);
    // "mylocalhost" ends in the right letters but has no dot before them, so it is an ordinary
    // name.
    EXPECT_EQ(proxyForURL(url), "http://proxy.test:3128");
  }
}

struct noProxyCase {
  std::string noProxy;
  std::string url;
  // True expects the empty string, false the proxy's address.
  bool direct;
};

TEST(ProxyForURLTest, NoProxyListsExceptions) {
  const std::vector<noProxyCase> cases = {
      {"*", "http://gw.example/", true},
      {" * ", "https://gw.example/", true},
      // A domain covers itself and everything below it, with or without a leading "." or "*.".
      {"gw.example", "http://gw.example/", true},
      {"gw.example", "http://api.gw.example/", true},
      {"gw.example", "http://GW.Example/", true},
      {"GW.EXAMPLE", "http://gw.example/", true},
      {".gw.example", "http://gw.example/", true},
      {".gw.example", "http://a.b.gw.example/", true},
      {"*.gw.example", "http://a.gw.example/", true},
      {"gw.example", "http://xgw.example/", false},
      {"gw.example", "http://gw.example.org/", false},
      {"api.gw.example", "http://gw.example/", false},
      // A list, with spaces and empty entries.
      {"other.test, gw.example ,", "http://gw.example/", true},
      {"other.test,,third.test", "http://gw.example/", false},
      // Host and port: only that port, the scheme's default when the URL has none.
      {"gw.example:8080", "http://gw.example:8080/", true},
      {"gw.example:8080", "http://gw.example/", false},
      {"gw.example:443", "https://gw.example/", true},
      {"gw.example:443", "http://gw.example/", false},
      // Addresses and ranges.
      {"192.0.2.7", "http://192.0.2.7/", true},
      {"192.0.2.7", "http://192.0.2.8/", false},
      {"192.0.2.7:81", "http://192.0.2.7:81/", true},
      {"192.0.2.7:81", "http://192.0.2.7/", false},
      {"10.0.0.0/8", "http://10.200.3.4:9000/", true},
      {"10.0.0.0/8", "http://11.0.0.1/", false},
      {"192.0.2.0/25", "http://192.0.2.127/", true},
      {"192.0.2.0/25", "http://192.0.2.128/", false},
      {"fd00::/8", "http://[fd12::1]/", true},
      {"fd00::/8", "http://[fe80::1]/", false},
      {"2001:db8::1", "http://[2001:db8::1]/", true},
      {"[2001:db8::1]:8080", "http://[2001:db8::1]:8080/", true},
      {"[2001:db8::1]:8080", "http://[2001:db8::1]/", false},
      // An address entry does not match a name, nor a range a name.
      {"192.0.2.7", "http://gw.example/", false},
      {"0.0.0.0/0", "http://gw.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noProxy + " | " + c.url);
    proxyEnv env(envList{{"HTTP_PROXY", "proxy.test:3128"},
                         {"HTTPS_PROXY", "proxy.test:3128"},
                         {"NO_PROXY", c.noProxy}});
    EXPECT_EQ(proxyForURL(c.url), c.direct ? "" : "http://proxy.test:3128");
  }
}

// The upper-case NO_PROXY is absent here, so the look-up has to fall through to the lower-case
// name.
TEST(ProxyForURLTest, LowerCaseNoProxyCounts) {
  proxyEnv env(envList{{"HTTP_PROXY", "proxy.test:3128"}, {"no_proxy", "gw.example"}});
  EXPECT_EQ(proxyForURL("http://gw.example/"), "");
  // A host outside the list still gets the proxy, which shows that the list was read as entries
  // and did not switch proxying off.
  EXPECT_EQ(proxyForURL("http://other.example/"), "http://proxy.test:3128");
}

}  // namespace
}  // namespace orvane::platform
