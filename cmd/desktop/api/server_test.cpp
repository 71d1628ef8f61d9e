// The guard and the loopback server together, spoken to in raw HTTP: what reaches the handler
// depends on how the server reads the wire as much as on the guard's checks.
#include "api/server.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/api.h"
#include "state/app.h"
#include "test_http/http_client.h"

namespace orvane {
namespace {

using test_support::httpReply;
using test_support::sendRawHTTP;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUnauthorized = "{\"error\":\"unauthorized\"}\n";
const std::string kInvalidRequest = "{\"error\":\"invalid request\"}\n";

// Starts a real server on a free port for each test, with the guard and router behind it. Requests
// are written as raw text, so a case can repeat headers or announce a length it does not send.
class LoopbackServer : public ::testing::Test {
 protected:
  // In the client the server and the application object it serves live as long as the process,
  // and requests may still be finishing on their tasks when a test ends: so both are kept for
  // the rest of the test process, never destroyed.
  void SetUp() override {
    // Listening comes before the app is set up, because port 0 lets the system choose and the host
    // text needs the actual number.
    auto s = controlServer::listen(0);
    ASSERT_TRUE(s.ok()) << s.error().text();
    // The reference is to the server itself, not to the vector's element, so it stays valid when a
    // later test makes the vector grow.
    controlServer& server = *kept().servers.emplace_back(std::move(s).value());
    app& a = *kept().apps.emplace_back(std::make_unique<app>());
    port = server.port();
    host = "127.0.0.1:" + std::to_string(port);
    // key, baseURL and hostHeader must be in place before routes(a) is called below.
    a.key = kKey;
    a.baseURL = "http://" + host;
    a.hostHeader = host;
    // Keeps a quit request that reaches its endpoint from ending the test process.
    a.exitProcess = [](int) {};
    // With answersAtOnce, state requests and those outside "/api/" run on the I/O thread and the
    // others as tasks. The null onError is allowed: the server tests it before calling.
    server.serve(routes(a), answersAtOnce, nullptr);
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

  uint16_t port = 0;
  std::string host;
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

}  // namespace
}  // namespace orvane
