#include "platform/http_client.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/http_test_server.h"
#include "testing/scoped_env.h"

namespace orvane::platform {
namespace {

using std::chrono::milliseconds;
using test_support::closedPort;
using test_support::httpTestAnswer;
using test_support::httpTestRequest;
using test_support::httpTestServer;
using test_support::ScopedEnv;
using ::testing::AnyOf;
using mode = httpTestAnswer::mode;

// The answer is copied into the handler, so it outlives this call and every request gets the same
// one.
httpTestServer::handler always(httpTestAnswer a) {
  return [a](const httpTestRequest&) { return a; };
}

httpTestServer::handler always(mode how) {
  httpTestAnswer a;
  a.how = how;
  return always(a);
}

httpRequest getRequest(std::string url, milliseconds timeout = milliseconds(3000)) {
  httpRequest r;
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

// Bytes whose order shows: a piece out of place or repeated changes the text.
std::string numbered(size_t size) {
  std::string s;
  s.reserve(size + 16);
  // Whole numbers are added until the size is reached and the excess is cut: size 5 builds
  // "0,1,2," and keeps "0,1,2". The 16 spare bytes reserved above take up that overshoot.
  for (size_t i = 0; s.size() < size; ++i) s += std::to_string(i) + ",";
  s.resize(size);
  return s;
}

std::string errorText(const httpResult& r) { return r.error ? r.error->text() : "(no error)"; }

// Through either call; the streaming one gathers its pieces into reply.body.
httpResult send(bool streaming, const httpRequest& request) {
  if (!streaming) return httpSend(request);
  std::string body;
  httpResult r = httpSendStreaming(
      request, [](const httpReply&) { return Status(); },
      [&](std::string_view piece) {
        body += piece;
        return Status();
      });
  // Pieces gathered before an error are kept too, provided the headers arrived; without a reply
  // there is nowhere to put them.
  if (r.reply) r.reply->body = body;
  return r;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Proxy variables of the machine running the tests must not leak into them.
class HttpClientTest : public ::testing::Test {
 private:
  // Both spellings are cleared because the client reads either. As members they take effect before
  // a test body runs, and a test can then put its own ScopedEnv on top.
  ScopedEnv httpUpper_{"HTTP_PROXY", std::nullopt};
  ScopedEnv httpLower_{"http_proxy", std::nullopt};
  ScopedEnv httpsUpper_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv httpsLower_{"https_proxy", std::nullopt};
  ScopedEnv noUpper_{"NO_PROXY", std::nullopt};
  ScopedEnv noLower_{"no_proxy", std::nullopt};
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBody) {
  httpTestServer server(always(
      {mode::reply, 201, {{"X-Thing", "one"}, {"x-thing", "two"}, {"X-Empty", ""}}, "hello"}));
  httpResult r = httpSend(getRequest(server.url("/path?q=1")));
  ASSERT_FALSE(r.error) << errorText(r);
  ASSERT_TRUE(r.reply);
  EXPECT_EQ(r.reply->status, 201);
  // The two headers differ in name only by case; the lookup ignores case and returns the first.
  EXPECT_EQ(r.reply->header("X-THING"), "one");
  EXPECT_EQ(r.reply->header("content-length"), "5");
  EXPECT_EQ(r.reply->header("X-Missing"), "");
  EXPECT_EQ(r.reply->body, "hello");
  std::vector<httpTestRequest> got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/path?q=1");
}

// A client that followed the redirect would report 200 and "followed", and /next would show up
// among the server's requests.
TEST_F(HttpClientTest, RedirectIsTheFinalReply) {
  httpTestServer server([](const httpTestRequest& req) {
    if (req.target == "/start") {
      return httpTestAnswer{mode::reply, 302, {{"Location", "/next"}}, ""};
    }
    return httpTestAnswer{mode::reply, 200, {}, "followed"};
  });
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "buffered");
    httpResult r = send(streaming, getRequest(server.url("/start")));
    ASSERT_FALSE(r.error) << errorText(r);
    ASSERT_TRUE(r.reply);
    EXPECT_EQ(r.reply->status, 302);
    EXPECT_EQ(r.reply->header("Location"), "/next");
    EXPECT_EQ(r.reply->body, "");
  }
  for (const auto& req : server.received()) EXPECT_EQ(req.target, "/start");
}

struct sendCase {
  std::string method;
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string wantContentLength;  // empty: no Content-Length at all
};

TEST_F(HttpClientTest, SendsOnlyWhatTheRequestHolds) {
  const std::string big(2 * 1024 * 1024 + 3, 'b');  // large enough for a client to want "Expect"
  // A missing body means no Content-Length for GET and DELETE but "0" for POST. The JSON text is
  // 11 bytes and must arrive unchanged; the last body is 2097155 bytes.
  const std::vector<sendCase> cases = {
      {"GET", std::nullopt, {{"Accept", "application/json"}, {"Authorization", "Bearer t0k"}}, ""},
      {"DELETE", std::nullopt, {{"Accept", "application/json"}}, ""},
      {"POST", std::nullopt, {{"Accept", "application/json"}}, "0"},
      {"POST", R"({"a":"<&>"})", {{"Content-Type", "application/json"}}, "11"},
      {"PUT", "plain", {}, "5"},
      {"POST", big, {{"Content-Type", "application/octet-stream"}}, std::to_string(big.size())},
  };
  httpTestServer server(always({mode::reply, 204, {}, ""}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.body ? c.body->size() : 0));
    // The 2 MiB body under Wine on a busy machine can take longer than the usual 3 s.
    httpRequest req = getRequest(server.url("/api/v1/tunnels"), milliseconds(30000));
    req.method = c.method;
    req.body = c.body;
    req.headers = c.headers;
    // The server is shared by the cases, so the count is taken before sending; exactly one more
    // afterwards shows that nothing was sent twice.
    size_t before = server.received().size();
    httpResult r = httpSend(req);
    ASSERT_FALSE(r.error) << errorText(r);
    ASSERT_EQ(r.reply->status, 204);

    std::vector<httpTestRequest> got = server.received();
    ASSERT_EQ(got.size(), before + 1);
    const httpTestRequest& seen = got.back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/api/v1/tunnels");
    EXPECT_EQ(seen.body, c.body.value_or(""));
    for (const auto& [name, value] : c.headers) EXPECT_EQ(seen.header(name), value) << name;
    // Nothing about a body the caller did not give, and no type the caller did not choose.
    if (c.wantContentLength.empty()) {
      EXPECT_FALSE(seen.hasHeader("Content-Length"));
    } else {
      EXPECT_EQ(seen.header("Content-Length"), c.wantContentLength);
    }
    // The PUT case has a body but no type, so a default type added by the client would be caught
    // here.
    bool typeGiven = false;
    for (const auto& [name, value] : c.headers) typeGiven |= name == "Content-Type";
    EXPECT_EQ(seen.hasHeader("Content-Type"), typeGiven);
    // The length is known up front, so the body must not be sent chunked, and Expect would make
    // the client wait for the server's go-ahead.
    EXPECT_FALSE(seen.hasHeader("Transfer-Encoding"));
    EXPECT_FALSE(seen.hasHeader("Expect"));
  }
}

TEST_F(HttpClientTest, KeepsAtMostMaxBodyBytes) {
  struct capCase {
    size_t bodySize;
    size_t maxBody;
  };
  // Below the cap, exactly at it, one byte over, far over, and a cap of zero. Cutting the body is
  // no error: 1001 bytes with a cap of 1000 give status 200 and the first 1000 bytes.
  for (const capCase& c : {capCase{100, 1000}, capCase{1000, 1000}, capCase{1001, 1000},
                           capCase{300000, 70000}, capCase{10, 0}}) {
    SCOPED_TRACE(std::to_string(c.bodySize) + " / " + std::to_string(c.maxBody));
    const std::string body = numbered(c.bodySize);
    httpTestServer server(always({mode::reply, 200, {}, body}));
    httpRequest req = getRequest(server.url("/big"));
    req.maxBody = c.maxBody;
    httpResult r = httpSend(req);
    ASSERT_FALSE(r.error) << errorText(r);
    ASSERT_TRUE(r.reply);
    EXPECT_EQ(r.reply->status, 200);
    EXPECT_EQ(r.reply->body, body.substr(0, c.maxBody));
  }
}

TEST_F(HttpClientTest, StopsReadingAtMaxBody) {
  // The body never ends: only a client that stops at the cap finishes before its time limit.
  httpTestServer server(always(mode::endless));
  httpRequest req = getRequest(server.url("/endless"));
  req.maxBody = 100000;
  httpResult r = httpSend(req);
  ASSERT_FALSE(r.error) << errorText(r);
  ASSERT_TRUE(r.reply);
  EXPECT_EQ(r.reply->body, std::string(100000, 'e'));
}

TEST_F(HttpClientTest, TimeLimitBeforeHeadersGivesNoReply) {
  httpTestServer server(always(mode::silent));
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "buffered");
    auto start = std::chrono::steady_clock::now();
    httpResult r = send(streaming, getRequest(server.url("/silent"), milliseconds(1000)));
    double took = secondsSince(start);
    EXPECT_FALSE(r.reply);
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.error->text().empty());
    // The lower bound rules out an early failure and allows 0.1 s of timer slack; the upper one
    // shows that the 1 s limit ended the wait, with room for a slow machine.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.5);
  }
}

TEST_F(HttpClientTest, TimeLimitWhileReadingBodyKeepsReply) {
  httpTestServer server(always({mode::stallInBody, 200, {{"X-Part", "1"}}, numbered(5000), 100}));
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "buffered");
    auto start = std::chrono::steady_clock::now();
    httpResult r = send(streaming, getRequest(server.url("/stall"), milliseconds(1000)));
    double took = secondsSince(start);
    ASSERT_TRUE(r.reply);
    EXPECT_EQ(r.reply->status, 200);
    EXPECT_EQ(r.reply->header("X-Part"), "1");
    // Reply and error are set together here: the headers arrived in time, the body did not, and
    // the caller keeps the status and headers.
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.error->text().empty());
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.5);
  }
}

TEST_F(HttpClientTest, RefusedConnectionGivesNoReply) {
  httpResult r = httpSend(getRequest("http://127.0.0.1:" + std::to_string(closedPort()) + "/"));
  EXPECT_FALSE(r.reply);
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->text().empty());
}

TEST_F(HttpClientTest, CallsOnSeveralThreadsStayApart) {
  httpTestServer server([](const httpTestRequest& req) {
    return httpTestAnswer{mode::reply, 200, {}, "reply to " + req.target};
  });
  // Sized before the threads start and not resized afterwards; each thread writes only its own
  // element, so no lock is needed.
  std::vector<std::string> bodies(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        httpResult r = httpSend(getRequest(server.url("/t" + std::to_string(i))));
        // A failure goes into the text, so the comparison after the joins shows which thread went
        // wrong and why.
        bodies[i] += r.reply && !r.error ? r.reply->body + ";" : errorText(r) + ";";
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Thread 2, for instance, must end with "reply to /t2;" five times; another path in its text
    // would mean mixed-up replies.
    std::string one = "reply to /t" + std::to_string(i) + ";";
    EXPECT_EQ(bodies[i], one + one + one + one + one);
  }
}

TEST_F(HttpClientTest, StreamingHandsOverTheBodyInOrder) {
  const std::string body = numbered(3 * 1024 * 1024 + 17);
  httpTestServer server(always({mode::reply, 200, {{"X-Kind", "engine"}}, body}));
  int headerCalls = 0;
  int pieces = 0;
  std::string joined;
  httpResult r = httpSendStreaming(
      getRequest(server.url("/download")),
      [&](const httpReply& headers) {
        ++headerCalls;
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
        // callback must return a Status.
        EXPECT_EQ(pieces, 0) << "headers come before the body";
        EXPECT_EQ(headers.status, 200);
        EXPECT_EQ(headers.header("x-kind"), "engine");
        return Status();
      },
      [&](std::string_view piece) {
        ++pieces;
        joined += piece;
        return Status();
      });
  ASSERT_FALSE(r.error) << errorText(r);
  ASSERT_TRUE(r.reply);
  EXPECT_EQ(r.reply->status, 200);
  EXPECT_EQ(r.reply->body, "");
  EXPECT_EQ(headerCalls, 1);
  // More than one piece shows that the 3145745-byte body was not collected first and handed over
  // whole.
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(joined == body) << "got " << joined.size() << " of " << body.size() << " bytes";
}

TEST_F(HttpClientTest, StreamingStopsAtACallbackError) {
  // The body never ends, so only a stop on the callback's word ends the exchange in time.
  httpTestServer server(always(mode::endless));
  int pieces = 0;
  // The body callback spells out its return type because it returns an Error on one path and a
  // Status on the other, which deduction would reject.
  httpResult r = httpSendStreaming(
      getRequest(server.url("/download")), [](const httpReply&) { return Status(); },
      [&](std::string_view) -> Status {
        if (++pieces == 3) return Error("disk full");
        return Status();
      });
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "disk full");
  EXPECT_EQ(pieces, 3);
  ASSERT_TRUE(r.reply);
  EXPECT_EQ(r.reply->status, 200);

  // Now the headers callback refuses. "unwanted 200" shows that the status was filled in before
  // the call, and the body callback must not run at all.
  bool bodySeen = false;
  r = httpSendStreaming(
      getRequest(server.url("/download")),
      [](const httpReply& headers) -> Status {
        return Error("unwanted " + std::to_string(headers.status));
      },
      [&](std::string_view) {
        bodySeen = true;
        return Status();
      });
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "unwanted 200");
  EXPECT_FALSE(bodySeen);
}

TEST_F(HttpClientTest, ALoginInTheURLIsRefusedAndNothingIsSent) {
  httpTestServer server(always({mode::reply, 200, {}, "in"}));
  const std::string port = std::to_string(server.port());
  for (const std::string& url :
       {"http://admin:admin@127.0.0.1:" + port + "/x", "http://admin@127.0.0.1:" + port + "/x"}) {
    SCOPED_TRACE(url);
    httpResult r = httpSend(getRequest(url));
    EXPECT_FALSE(r.reply);
    EXPECT_EQ(errorText(r), "the URL holds a user name or password; no login is sent");
  }
  EXPECT_TRUE(server.received().empty());
}

// A request to a name that only the proxy knows; the proxy (a test server) answers it itself.
class HttpProxyTest : public HttpClientTest {
 protected:
  httpTestServer proxy_{always({mode::reply, 200, {}, "from proxy"})};
  std::string proxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }
};

TEST_F(HttpProxyTest, SendsTheAbsoluteURLToTheProxy) {
  // Covers both spellings of the variable and both forms of its value: with a scheme, and as bare
  // host and port.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"HTTP_PROXY", "http://" + proxyAddress()}, {"http_proxy", proxyAddress()}}) {
    SCOPED_TRACE(name + "=" + value);
    ScopedEnv env(name, value);
    size_t before = proxy_.received().size();
    // The .invalid domain is reserved and does not resolve, so a reply can come only by way of the
    // proxy.
    httpResult r = httpSend(getRequest("http://gateway.invalid/api/v1/profile?x=1"));
    ASSERT_FALSE(r.error) << errorText(r);
    EXPECT_EQ(r.reply->body, "from proxy");
    std::vector<httpTestRequest> got = proxy_.received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().method, "GET");
    // Naming the default port is allowed too (Wine's WinHTTP does).
    EXPECT_THAT(got.back().target, AnyOf("http://gateway.invalid/api/v1/profile?x=1",
                                         "http://gateway.invalid:80/api/v1/profile?x=1"));
    EXPECT_EQ(got.back().header("Host"), "gateway.invalid");
  }
}

TEST_F(HttpProxyTest, NoProxyNameConnectsDirectly) {
  ScopedEnv proxy("HTTP_PROXY", "http://" + proxyAddress());
  // The matching name comes second and after a space, so the list must be split at commas and
  // trimmed for it to count.
  ScopedEnv noProxy("NO_PROXY", "other.test, gateway.invalid");
  // Directly, the reserved name resolves nowhere.
  httpResult r = httpSend(getRequest("http://gateway.invalid/x", milliseconds(3000)));
  EXPECT_FALSE(r.reply);
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(proxy_.received().empty());
}

// A request given the address to reach goes there directly, under the URL's name, without
// asking the resolver (which does not know the name) or the proxy.
TEST_F(HttpProxyTest, AGivenAddressIsReachedDirectlyUnderTheURLsName) {
  ScopedEnv proxy("HTTP_PROXY", "http://" + proxyAddress());
  httpTestServer origin(always({mode::reply, 200, {}, "from origin"}));
  const std::string authority = "players.invalid:" + std::to_string(origin.port());
  httpRequest req = getRequest("http://" + authority + "/");
  req.connectTo = "127.0.0.1";
  httpResult r = httpSend(req);
  ASSERT_FALSE(r.error) << errorText(r);
  EXPECT_EQ(r.reply->body, "from origin");
  ASSERT_EQ(origin.received().size(), 1u);
  EXPECT_EQ(origin.received()[0].target, "/");
  EXPECT_EQ(origin.received()[0].header("Host"), authority);
  EXPECT_TRUE(proxy_.received().empty());
}

TEST_F(HttpProxyTest, LoopbackIsNeverProxied) {
  ScopedEnv proxy("HTTP_PROXY", "http://" + proxyAddress());
  httpTestServer origin(always({mode::reply, 200, {}, "from origin"}));
  httpResult r = httpSend(getRequest(origin.url("/x")));
  ASSERT_FALSE(r.error) << errorText(r);
  EXPECT_EQ(r.reply->body, "from origin");
  ASSERT_EQ(origin.received().size(), 1u);
  // A direct request carries just the path, while a proxied one would carry the absolute URL.
  // NO_PROXY is not set here, so the loopback address alone must keep the proxy out.
  EXPECT_EQ(origin.received()[0].target, "/x");
  EXPECT_TRUE(proxy_.received().empty());
}

}  // namespace
}  // namespace orvane::platform
