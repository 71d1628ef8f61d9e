// The guard and the loopback server together, spoken to in raw HTTP: what reaches the handler
// depends on how the server reads the wire as much as on the guard's checks.
#include "api/server.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "state/app.h"
#include "test_http/http_client.h"

namespace orvane {
namespace {

using test_support::httpCall;
using test_support::httpConnection;
using test_support::httpReply;
using test_support::sendHTTP;
using test_support::sendRawHTTP;
using namespace std::chrono_literals;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUnauthorized = "{\"error\":\"unauthorized\"}\n";
const std::string kInvalidRequest = "{\"error\":\"invalid request\"}\n";

class LoopbackServer : public ::testing::Test {
 protected:
  // In the client the server and the application object it serves live as long as the process,
  // and requests may still be finishing on their tasks when a test ends: so both are kept for
  // the rest of the test process, never destroyed.
  void SetUp() override { startServer(serverLimits{}); }

  void startServer(serverLimits limits) {
    auto s = controlServer::listen(0, limits);
    ASSERT_TRUE(s.ok()) << s.error().text();
    controlServer& server = *kept().servers.emplace_back(std::move(s).value());
    app& a = *kept().apps.emplace_back(std::make_unique<app>());
    port = server.port();
    host = "127.0.0.1:" + std::to_string(port);
    a.key = kKey;
    a.baseURL = "http://" + host;
    a.hostHeader = host;
    a.exitProcess = [](int) {};
    server.serve(admitByGuard(a), routes(a), answersAtOnce, nullptr);
  }

  struct forever {
    std::vector<std::unique_ptr<controlServer>> servers;
    std::vector<std::unique_ptr<app>> apps;
  };
  // Only the pointer is static, so no destructor runs at exit to stop the servers or free an app
  // that a task still uses.
  static forever& kept() {
    static forever* everything = new forever;  // reachable until the process ends
    return *everything;
  }

  // A request with the given request line and header lines, then the body as given.
  httpReply send(const std::string& requestLine, const std::vector<std::string>& headers,
                 const std::string& body = "") {
    // Adds no Host and no Content-Length; a case that wants them must list them.
    std::string text = requestLine + "\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    // "Connection: close" makes the server end the connection after its reply instead of waiting
    // for another request.
    text += "Connection: close\r\n\r\n" + body;
    return sendRawHTTP(port, text);
  }

  // GET /api/state with the key on a connection of its own.
  httpReply authorised(std::chrono::milliseconds timeout = 10s) {
    httpCall call;
    call.target = "/api/state";
    call.headers = {{"Host", host}, {"X-Desktop-Key", kKey}};
    call.timeout = timeout;
    return sendHTTP(port, call);
  }

  uint16_t port = 0;
  std::string host;
};

// The same server with its connection limits made small.
class LimitedLoopbackServer : public LoopbackServer {
 protected:
  static constexpr size_t kCap = 8;
  static constexpr std::chrono::milliseconds kUnkeyedIdle{300};
  void SetUp() override { startServer(serverLimits{kCap, kUnkeyedIdle}); }
};

// A small cap, and limits for the connections without the key far longer than any wait below:
// a connection closed within kAtOnce was closed for its place, not by a timeout (the header of a
// connection without the key may take 10 s here, one with the key 10 s too).
class CappedLoopbackServer : public LoopbackServer {
 protected:
  static constexpr size_t kCap = 4;
  static constexpr std::chrono::milliseconds kAtOnce{2000};
  void SetUp() override { startServer(serverLimits{kCap, 30s}); }

  const httpCall state{.target = "/api/state", .headers = {{"X-Desktop-Key", kKey}}};
  const httpCall page{.target = "/"};  // needs no key: answered 404, the key still not presented
};

// One request as it goes over the wire and the exact reply it must get. The body text matters as
// much as the status, since different refusals share a status.
struct wireCase {
  const char* name;
  std::string requestLine;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;                  // sent as is, whatever the headers announce
  int status;
  std::string replyBody;
};

// Uses EXPECT checks, so one failing case does not hide those after it.
void expectReplies(const std::vector<wireCase>& cases,
                   const std::function<httpReply(const wireCase&)>& send) {
  for (const wireCase& c : cases) {
    httpReply r = send(c);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.error;
    EXPECT_EQ(r.body, c.replyBody) << c.name;
  }
}

// The server finds an oversized body in two ways: from the declared length right after the header,
// or while reading, when the parser passes its limit. Both still call the handler, with
// bodyTooLarge set, so a wrong Host or a missing key is answered before the size is.
TEST_F(LoopbackServer, BodyLimitAppliesToTheBodyNotToTheHeader) {
  const std::string hostLine = "Host: " + host;
  const std::string keyLine = "X-Desktop-Key: " + kKey;
  // One byte over: 1048576 + 1 = 1048577, the smallest declared length that is refused unread.
  const std::string tooLong = "Content-Length: " + std::to_string(kMaxRequestBody + 1);
  const std::string chunkedTooLong = [] {
    // A 64 KiB chunk, 10000 in the hexadecimal size line. sent runs from 0 to 1048576 in steps of
    // 65536, which makes 17 chunks or 1114112 bytes, one chunk past the limit. No length is
    // declared, so only the reading step can notice.
    std::string chunk(64 * 1024, 'x');
    std::string out;
    for (size_t sent = 0; sent <= kMaxRequestBody; sent += chunk.size())
      out += "10000\r\n" + chunk + "\r\n";
    return out + "0\r\n\r\n";
  }();
  // Several cases announce a body and send none, so a server that waited for it would not reply in
  // time. "far past the limit" declares the largest 64-bit number. "the body is being sent" leaves
  // 512 KiB on the connection, which the server discards before closing so that the reply is not
  // lost to a reset.
  const std::vector<wireCase> cases = {
      {"guard runs first", "POST /api/login HTTP/1.1", {hostLine, tooLong}, "", 401, kUnauthorized},
      {"host check runs first",
       "POST /api/login HTTP/1.1",
       {"Host: evil.example", tooLong},
       "",
       403,
       "invalid host\n"},
      {"route that reads a body",
       "POST /api/login HTTP/1.1",
       {hostLine, keyLine, tooLong},
       "",
       400,
       kInvalidRequest},
      {"route that ignores its body",
       "GET /api/state HTTP/1.1",
       {hostLine, keyLine, tooLong},
       "",
       400,
       kInvalidRequest},
      {"far past the limit",
       "POST /api/settings HTTP/1.1",
       {hostLine, keyLine, "Content-Length: 18446744073709551615"},
       "",
       400,
       kInvalidRequest},
      {"the body is being sent",
       "POST /api/login HTTP/1.1",
       {hostLine, keyLine, tooLong},
       std::string(kMaxRequestBody / 2, 'x'),
       400,
       kInvalidRequest},
      {"no 100 Continue for a body that would be refused",
       "POST /api/login HTTP/1.1",
       {hostLine, keyLine, tooLong, "Expect: 100-continue"},
       "",
       400,
       kInvalidRequest},
      {"chunked past the limit",
       "POST /api/login HTTP/1.1",
       {hostLine, keyLine, "Transfer-Encoding: chunked"},
       chunkedTooLong,
       400,
       kInvalidRequest},
  };
  expectReplies(cases, [&](const wireCase& c) { return send(c.requestLine, c.headers, c.body); });

  // A body at the limit that is a real request is served.
  std::string body = R"({"username":"","password":""})";
  // JSON allows trailing spaces, so the body reaches exactly 1048576 bytes and still decodes. The
  // length check is "greater than", so this size passes.
  body.resize(kMaxRequestBody, ' ');
  httpReply r = send("POST /api/login HTTP/1.1",
                     {hostLine, keyLine, "Content-Length: " + std::to_string(body.size())}, body);
  // Also 400, but from the login endpoint, which found the username empty; the text tells it from
  // a refused body.
  EXPECT_EQ(r.status, 400) << r.error;
  EXPECT_EQ(r.body, "{\"error\":\"Username và mật khẩu là bắt buộc\"}\n");
}

// Reading a header by name gives just the first value, so a second one could go unnoticed. The
// cases therefore put the foreign value first and last, and repeat the right one. A repeated Host
// gives 400, where a single wrong Host gives 403.
TEST_F(LoopbackServer, RepeatedHostOriginOrKeyHeadersAreRefused) {
  const std::string hostLine = "Host: " + host;
  const std::string keyLine = "X-Desktop-Key: " + kKey;
  const std::string originLine = "Origin: http://" + host;
  // The favicon needs no key, so its refusals come from the Host or Origin check alone. The
  // lower-case names show that repeats are counted without regard to case, and an empty Origin
  // still counts as one.
  const std::vector<wireCase> cases = {
      {"second host is foreign",
       "GET /api/state HTTP/1.1",
       {hostLine, "Host: evil.example", keyLine},
       "",
       400,
       "invalid host\n"},
      {"first host is foreign",
       "GET /api/state HTTP/1.1",
       {"Host: evil.example", hostLine, keyLine},
       "",
       400,
       "invalid host\n"},
      {"the same host twice",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "host: " + host},
       "",
       400,
       "invalid host\n"},
      {"second origin is foreign",
       "GET /api/state HTTP/1.1",
       {hostLine, originLine, "Origin: http://evil.example", keyLine},
       "",
       403,
       "invalid origin\n"},
      {"the same origin twice",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, originLine, originLine},
       "",
       403,
       "invalid origin\n"},
      {"an empty origin beside the right one",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "Origin: ", originLine},
       "",
       403,
       "invalid origin\n"},
      {"second key is wrong",
       "GET /api/state HTTP/1.1",
       {hostLine, keyLine, "X-Desktop-Key: nope"},
       "",
       401,
       kUnauthorized},
      {"the right key twice",
       "GET /api/state HTTP/1.1",
       {hostLine, keyLine, "x-desktop-key: " + kKey},
       "",
       401,
       kUnauthorized},
      {"one of each passes",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, originLine, keyLine},
       "",
       204,
       ""},
  };
  expectReplies(cases, [&](const wireCase& c) { return send(c.requestLine, c.headers, c.body); });
}

// An absolute-form target names a host of its own, which the server passes on as targetAuthority.
// The guard judges that one in place of the Host header: a right Host does not help a foreign
// authority, and a foreign Host does not hurt the right one.
TEST_F(LoopbackServer, AbsoluteFormTargetNamesTheHost) {
  const std::string hostLine = "Host: " + host;
  const std::string keyLine = "X-Desktop-Key: " + kKey;
  const std::string self = "http://" + host;
  const std::vector<wireCase> cases = {
      {"foreign authority, right Host",
       "GET http://evil.example/api/state HTTP/1.1",
       {hostLine, keyLine},
       "",
       403,
       "invalid host\n"},
      {"foreign authority with our port",
       "GET http://evil.example:" + std::to_string(port) + "/favicon.ico HTTP/1.1",
       {hostLine},
       "",
       403,
       "invalid host\n"},
      {"user information before the host",
       "GET http://x@" + host + "/favicon.ico HTTP/1.1",
       {hostLine},
       "",
       403,
       "invalid host\n"},
      {"empty authority",
       "GET http:///favicon.ico HTTP/1.1",
       {hostLine},
       "",
       403,
       "invalid host\n"},
      {"scheme in capitals",
       "GET HTTP://evil.example/favicon.ico HTTP/1.1",
       {hostLine},
       "",
       403,
       "invalid host\n"},
      {"own authority", "GET " + self + "/favicon.ico HTTP/1.1", {hostLine}, "", 204, ""},
      {"own authority replaces a foreign Host",
       "GET " + self + "/favicon.ico HTTP/1.1",
       {"Host: evil.example"},
       "",
       204,
       ""},
      {"localhost authority",
       "GET http://localhost:" + std::to_string(port) + "/favicon.ico HTTP/1.1",
       {hostLine},
       "",
       204,
       ""},
      {"own authority with a query only",
       "GET " + self + "?x=1 HTTP/1.1",
       {hostLine},
       "",
       404,
       "404 page not found\n"},
      {"another scheme",
       "GET https://" + host + "/favicon.ico HTTP/1.1",
       {hostLine},
       "",
       400,
       "400 Bad Request"},
      {"authority form", "GET " + host + " HTTP/1.1", {hostLine}, "", 400, "400 Bad Request"},
      {"asterisk form", "OPTIONS * HTTP/1.1", {hostLine}, "", 400, "400 Bad Request"},
  };
  expectReplies(cases, [&](const wireCase& c) { return send(c.requestLine, c.headers, c.body); });

  // The key is still checked after the authority passes.
  httpReply r = send("GET " + self + "/api/state HTTP/1.1", {hostLine});
  EXPECT_EQ(r.status, 401) << r.error;
  // The same request with the key added, which shows that the key alone caused the 401.
  r = send("GET " + self + "/api/state HTTP/1.1", {hostLine, keyLine});
  EXPECT_EQ(r.status, 200) << r.error << r.body;
}

// The cases also fix the order of the checks: Host first, then Origin and this mark, then the key.
// That is why a cross-site request with the right key gets 403, and one with no mark and no key
// gets 401.
TEST_F(LoopbackServer, RequestsABrowserMarksAsFromAnotherPageAreRefused) {
  const std::string hostLine = "Host: " + host;
  const std::string keyLine = "X-Desktop-Key: " + kKey;
  const std::string originLine = "Origin: http://" + host;
  const std::string invalidOrigin = "invalid origin\n";
  // The value is compared exactly, so "Same-Origin" is refused, while the header's name may have
  // any case. An empty value is not the same as no header. "same-site" is refused too: a site does
  // not include the port, so a page served from another port of this machine carries that mark. In
  // "twice" the acceptable value comes first and the request is still refused.
  const std::vector<wireCase> cases = {
      // A script tag on another site: no Origin header, so only this mark gives it away.
      {"script tag for the favicon",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "Sec-Fetch-Site: cross-site"},
       "",
       403,
       invalidOrigin},
      {"another port of this machine",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "Sec-Fetch-Site: same-site"},
       "",
       403,
       invalidOrigin},
      {"with the right key",
       "GET /api/state HTTP/1.1",
       {hostLine, keyLine, "Sec-Fetch-Site: cross-site"},
       "",
       403,
       invalidOrigin},
      {"beside the right Origin",
       "POST /api/quit HTTP/1.1",
       {hostLine, originLine, "Sec-Fetch-Site: same-site"},
       "",
       403,
       invalidOrigin},
      {"outside the API",
       "GET / HTTP/1.1",
       {hostLine, "Sec-Fetch-Site: cross-site"},
       "",
       403,
       invalidOrigin},
      {"a value no browser sends",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "Sec-Fetch-Site: Same-Origin"},
       "",
       403,
       invalidOrigin},
      {"empty",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "Sec-Fetch-Site: "},
       "",
       403,
       invalidOrigin},
      {"twice",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "Sec-Fetch-Site: none", "Sec-Fetch-Site: cross-site"},
       "",
       403,
       invalidOrigin},
      {"the host check comes first",
       "GET /favicon.ico HTTP/1.1",
       {"Host: evil.example", "Sec-Fetch-Site: cross-site"},
       "",
       403,
       "invalid host\n"},
      // The client's own origin, the user's own address bar, and every program.
      {"same origin",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, originLine, "Sec-Fetch-Site: same-origin"},
       "",
       204,
       ""},
      {"typed by the user",
       "GET /favicon.ico HTTP/1.1",
       {hostLine, "sec-fetch-site: none"},
       "",
       204,
       ""},
      {"no mark at all", "GET /favicon.ico HTTP/1.1", {hostLine}, "", 204, ""},
      {"no mark, missing key", "GET /api/state HTTP/1.1", {hostLine}, "", 401, kUnauthorized},
  };
  expectReplies(cases, [&](const wireCase& c) { return send(c.requestLine, c.headers, c.body); });

  // An accepted mark does not stand in for the key; the state document needs both checks to pass.
  httpReply r = send("GET /api/state HTTP/1.1", {hostLine, keyLine, "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(r.status, 200) << r.error << r.body;
}

TEST_F(LoopbackServer, RequestIsAnsweredFromItsHeaderBeforeItsBodyIsRead) {
  const std::string hostLine = "Host: " + host + "\r\n";
  const std::string keyLine = "X-Desktop-Key: " + kKey + "\r\n";
  // Every request announces a body at the limit and waits for "100 Continue" before sending it.
  const std::string announced =
      "Content-Length: " + std::to_string(kMaxRequestBody) + "\r\nExpect: 100-continue\r\n\r\n";
  struct headerCase {
    const char* name;
    std::string head;  // request line and header lines
    int status;
    std::string replyBody;
  };
  const std::vector<headerCase> cases = {
      {"no key", "POST /api/login HTTP/1.1\r\n" + hostLine, 401, kUnauthorized},
      {"wrong key", "POST /api/settings HTTP/1.1\r\n" + hostLine + "X-Desktop-Key: nope\r\n", 401,
       kUnauthorized},
      {"foreign host", "POST /api/login HTTP/1.1\r\nHost: evil.example\r\n" + keyLine, 403,
       "invalid host\n"},
      {"foreign origin",
       "POST /api/login HTTP/1.1\r\n" + hostLine + "Origin: http://evil.example\r\n" + keyLine, 403,
       "invalid origin\n"},
      {"another page's request",
       "POST /api/login HTTP/1.1\r\n" + hostLine + "Sec-Fetch-Site: cross-site\r\n" + keyLine, 403,
       "invalid origin\n"},
      {"target of another form", "POST * HTTP/1.1\r\n" + hostLine + keyLine, 400,
       "400 Bad Request"},
      // Admitted, but no route outside the API reads a body: answered without it.
      {"no key needed", "POST /favicon.ico HTTP/1.1\r\n" + hostLine, 204, ""},
      {"no key needed, unknown path", "PUT /upload HTTP/1.1\r\n" + hostLine, 404,
       "404 page not found\n"},
  };
  for (const headerCase& c : cases) {
    httpConnection conn(port);
    httpReply r = conn.exchangeRaw(c.head + announced, 5s);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.error;  // 100 would be "100 Continue"
    EXPECT_EQ(r.body, c.replyBody) << c.name;
    EXPECT_TRUE(conn.closedByPeer(5s)) << c.name;
  }

  // With the key the body is asked for, read and handled, and the connection stays open.
  httpConnection conn(port);
  std::string body = R"({"username":"","password":""})";
  httpReply r = conn.exchangeRaw("POST /api/login HTTP/1.1\r\n" + hostLine + keyLine +
                                     "Content-Length: " + std::to_string(body.size()) +
                                     "\r\nExpect: 100-continue\r\n\r\n",
                                 5s);
  EXPECT_EQ(r.status, 100) << r.error;
  r = conn.exchangeRaw(body, 5s);
  EXPECT_EQ(r.status, 400) << r.error;
  EXPECT_EQ(r.body, "{\"error\":\"Username và mật khẩu là bắt buộc\"}\n");
  r = conn.exchange({.target = "/api/state", .headers = {{"X-Desktop-Key", kKey}}});
  EXPECT_EQ(r.status, 200) << r.error;
}

TEST_F(CappedLoopbackServer, ConnectionPastTheCapIsClosedAtOnce) {
  // Connections that presented the key keep their places.
  std::vector<std::unique_ptr<httpConnection>> held;
  for (size_t i = 0; i < kCap; ++i) {
    held.push_back(std::make_unique<httpConnection>(port));
    ASSERT_EQ(held.back()->exchange(state).status, 200) << i;
  }
  for (int i = 0; i < 3; ++i) {
    httpConnection refused(port);
    ASSERT_TRUE(refused.connected());  // the system accepts it; the server ends it at once
    EXPECT_TRUE(refused.closedByPeer(kAtOnce)) << i << ": still open, or closed only by a timeout";
  }
  // The ones it has are still served.
  for (auto& c : held) EXPECT_EQ(c->exchange(state).status, 200);

  // A place given back is taken by the next connection.
  held.pop_back();
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       status != 200 && std::chrono::steady_clock::now() < deadline;) {
    status = authorised(5s).status;
    if (status != 200) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 200);
}

// Connections that never present the key, however many, make way for new ones oldest first, and
// the ones that presented it are never among them: a flood of them cannot keep the key out.
TEST_F(CappedLoopbackServer, ConnectionsWithoutTheKeyMakeWayOldestFirst) {
  httpConnection keyed(port);
  ASSERT_EQ(keyed.exchange(state).status, 200);
  // An answer on a connection shows that the server has given it its place.
  std::vector<std::unique_ptr<httpConnection>> unkeyed;
  auto open = [&] {
    unkeyed.push_back(std::make_unique<httpConnection>(port));
    return unkeyed.back()->exchange(page).status;
  };
  for (size_t i = 1; i < kCap; ++i) ASSERT_EQ(open(), 404) << i;  // the cap is reached

  // Each new one closes the oldest without the key at once; the others go on.
  for (size_t next = kCap - 1; next < 3 * kCap; ++next) {
    ASSERT_EQ(open(), 404) << next;
    const size_t oldest = next - (kCap - 1);
    EXPECT_TRUE(unkeyed[oldest]->closedByPeer(kAtOnce)) << "connection " << oldest;
    for (size_t k = oldest + 1; k <= next; ++k) {
      EXPECT_EQ(unkeyed[k]->exchange(page).status, 404) << "connection " << k << " at " << next;
    }
  }
  EXPECT_EQ(keyed.exchange(state).status, 200);

  // An authorised request on a new connection gets the oldest place without the key, then keeps
  // it as the first connection does.
  httpConnection second(port);
  EXPECT_EQ(second.exchange(state).status, 200);
  const size_t oldest = unkeyed.size() - (kCap - 1);
  EXPECT_TRUE(unkeyed[oldest]->closedByPeer(kAtOnce));
  for (size_t i = 0; i < kCap; ++i) ASSERT_EQ(open(), 404) << i;
  EXPECT_EQ(keyed.exchange(state).status, 200);
  EXPECT_EQ(second.exchange(state).status, 200);
  EXPECT_EQ(unkeyed.back()->exchange(page).status, 404);
  EXPECT_TRUE(unkeyed[unkeyed.size() - 3]->closedByPeer(kAtOnce));  // two places left for them

  // With every place keyed, a new connection is the one that is closed.
  for (size_t k = unkeyed.size() - 2; k < unkeyed.size(); ++k) {
    ASSERT_EQ(unkeyed[k]->exchange(state).status, 200) << k;
  }
  httpConnection refused(port);
  EXPECT_TRUE(refused.closedByPeer(kAtOnce));
  EXPECT_EQ(keyed.exchange(state).status, 200);
  EXPECT_EQ(second.exchange(state).status, 200);
}

TEST_F(LimitedLoopbackServer, ConnectionWithoutTheKeyIsClosedSoonWhenIdle) {
  // One place keeps the key; the others are taken by connections that never send anything, or
  // only requests that need no key.
  httpConnection keyed(port);
  const httpCall state{.target = "/api/state", .headers = {{"X-Desktop-Key", kKey}}};
  ASSERT_EQ(keyed.exchange(state).status, 200);
  std::vector<std::unique_ptr<httpConnection>> unkeyed;
  for (size_t i = 1; i < kCap; ++i) {
    unkeyed.push_back(std::make_unique<httpConnection>(port));
    if (i % 2) EXPECT_EQ(unkeyed.back()->exchange({.target = "/"}).status, 404) << i;
  }
  // Each is closed once the short limit has passed (the limits for a keyed connection are 10 s
  // for a header and a minute between requests).
  for (auto& c : unkeyed) EXPECT_TRUE(c->closedByPeer(5s));
  EXPECT_EQ(authorised(5s).status, 200);
  EXPECT_EQ(keyed.exchange(state).status, 200);
}

}  // namespace
}  // namespace orvane
