// The HTTP client on libcurl's easy interface: one handle per call, so calls on different threads
// share nothing but curl's global state, which is set up once.
//
// libcurl is loaded at the first request, not with the program: the thirty-odd libraries it
// brings along (TLS, Kerberos, LDAP, ...) took about 17 of the 20 ms a headless start needed to
// reach its ready line, and most starts send nothing before then.
#include <dlfcn.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <curl/curl.h>

#include "base/strings.h"
#include "platform/http_client.h"
#include "tunnel/uri.h"

namespace orvane::platform {
namespace {

constexpr const char* kUserAgent = "PortwarrenOrvane-Desktop";

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The calls this client makes, bound once; `failure` says why the library is not usable.
struct curlLibrary {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  std::optional<Error> failure;
};

curlLibrary loadCurl() {
  curlLibrary lib;
  // Never closed: curl's global state lives until the process ends.
  void* handle = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    lib.failure = Error(std::string("cannot load ") + kCurlLibrary + ": " + (why ? why : "?"));
    return lib;
  }
  bool bound = true;
  auto bind = [&](auto& fn, const char* name) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
      if (bound) lib.failure = Error(std::string(kCurlLibrary) + " has no " + name);
      bound = false;
      return;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
  };
  bind(lib.global_init, "curl_global_init");
  bind(lib.easy_init, "curl_easy_init");
  bind(lib.easy_setopt, "curl_easy_setopt");
  bind(lib.easy_perform, "curl_easy_perform");
  bind(lib.easy_cleanup, "curl_easy_cleanup");
  bind(lib.easy_strerror, "curl_easy_strerror");
  bind(lib.slist_append, "curl_slist_append");
  bind(lib.slist_free_all, "curl_slist_free_all");
  if (bound && lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    lib.failure = Error("curl_global_init failed");
  }
  return lib;
}

const curlLibrary& curl() {
  static const curlLibrary lib = loadCurl();
  return lib;
}

struct curlCleanup {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct slistCleanup {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

// What one exchange has seen so far; curl's callbacks write it, on the calling thread.
struct exchange {
  const std::function<Status(const httpReply&)>* onHeaders = nullptr;
  const std::function<Status(std::string_view)>* onBody = nullptr;  // null: keep the body
  size_t maxBody = 0;

  httpReply reply;
  bool headersDone = false;   // the final status line and its headers have arrived
  bool capped = false;        // reading stopped at maxBody on purpose
  std::optional<Error> stop;  // a callback's error, which ended the exchange
};

// Marks the headers complete and tells the caller; false when the caller wants to stop.
bool finishHeaders(exchange& x) {
  x.headersDone = true;
  if (x.onHeaders == nullptr) return true;
  Status s = (*x.onHeaders)(x.reply);
  if (s.ok()) return true;
  x.stop = s.error();
  return false;
}

size_t headerLine(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<exchange*>(user);
  size_t len = size * count;
  if (x.headersDone) return len;  // trailers after a chunked body
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // Every reply starts over here, so an interim "100 Continue" leaves nothing behind.
    x.reply = httpReply{};
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int status = 0;
      for (char c : code) {
        if (c < '0' || c > '9') break;
        status = status * 10 + (c - '0');
      }
      x.reply.status = status;
    }
    return len;
  }
  if (line.empty()) {
    if (x.reply.status >= 200 && !finishHeaders(x)) return 0;  // 1xx: the real reply follows
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    x.reply.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trimSpace(line.substr(colon + 1))));
  }
  return len;
}

size_t bodyData(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<exchange*>(user);
  size_t len = size * count;
  if (len == 0) return 0;
  if (!x.headersDone && !finishHeaders(x)) return 0;
  if (x.onBody != nullptr) {
    Status s = (*x.onBody)(std::string_view(data, len));
    if (s.ok()) return len;
    x.stop = s.error();
    return 0;
  }
  size_t room = x.maxBody - x.reply.body.size();
  if (len > room) {
    // Keep what fits and end the transfer: the rest is never read.
    x.reply.body.append(data, room);
    x.capped = true;
    return 0;
  }
  x.reply.body.append(data, len);
  return len;
}

httpResult perform(const httpRequest& request, exchange& x) {
  if (tunnel::Result<tunnel::URL> u = tunnel::SplitURL(request.url); u.ok() && u.value().userinfo) {
    return {std::nullopt, Error("the URL holds a user name or password; no login is sent")};
  }
  const curlLibrary& lib = curl();
  if (lib.failure) return {std::nullopt, *lib.failure};
  std::unique_ptr<CURL, curlCleanup> handle(lib.easy_init());
  if (!handle) return {std::nullopt, Error("curl_easy_init failed")};
  CURL* h = handle.get();

  char errorText[CURL_ERROR_SIZE] = {};
  std::string proxy = request.connectTo ? std::string() : proxyForURL(request.url);
  const std::string& method = request.method;
  bool hasBody = request.body.has_value();
  long timeoutMs = request.timeout.count() > 0 ? static_cast<long>(request.timeout.count()) : 1;

  lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A user name or password in a URL never becomes a login (the check above refuses such a URL
  // already; this keeps curl from reading one should its parser see the URL differently).
  lib.easy_setopt(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for name look-ups on other threads
  lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Set explicitly, even when empty, so that curl never applies its own reading of the
  // environment's proxy variables.
  lib.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  lib.easy_setopt(h, CURLOPT_NOPROXY, "");
  lib.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib.easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, headerLine);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &x);
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, bodyData);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &x);

  if (method == "HEAD") {
    lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // POST, PUT and PATCH without a body still say "Content-Length: 0", as servers expect for
    // them; GET, DELETE and the rest say nothing about a body they do not have.
    bool bodyless = method != "POST" && method != "PUT" && method != "PATCH";
    if (hasBody || !bodyless) {
      lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                      static_cast<curl_off_t>(hasBody ? request.body->size() : 0));
      lib.easy_setopt(h, CURLOPT_POSTFIELDS, hasBody ? request.body->data() : "");
    }
    if (method != "GET" || hasBody) lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (equalFoldASCII(name, "Content-Type")) hasContentType = true;
    // "Name;" is curl's way of sending a header with an empty value.
    list = lib.slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // Remove what curl would add on its own: the form type of a POST body, and the wait for
  // "100 Continue" before a larger body.
  if (!hasContentType) list = lib.slist_append(list, "Content-Type:");
  list = lib.slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, slistCleanup> headers(list);
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // "::address:" sends every host and port of this request to that address and the same port,
  // without a name lookup; the Host header and the TLS name stay the URL's.
  std::unique_ptr<curl_slist, slistCleanup> connectTo;
  if (request.connectTo) {
    const bool v6 = request.connectTo->find(':') != std::string::npos;
    const std::string entry =
        "::" + (v6 ? "[" + *request.connectTo + "]" : *request.connectTo) + ":";
    connectTo.reset(lib.slist_append(nullptr, entry.c_str()));
    lib.easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
  }

  CURLcode rc = lib.easy_perform(h);

  httpResult result;
  if (x.headersDone) result.reply = std::move(x.reply);
  if (x.stop) {
    result.error = std::move(x.stop);
  } else if (rc != CURLE_OK && !(x.capped && rc == CURLE_WRITE_ERROR)) {
    result.error = Error(errorText[0] != '\0' ? errorText : lib.easy_strerror(rc));
  }
  if (!result.reply && !result.error) result.error = Error("no reply from the server");
  return result;
}

}  // namespace

httpResult httpSend(const httpRequest& request) {
  exchange x;
  x.maxBody = request.maxBody;
  return perform(request, x);
}

httpResult httpSendStreaming(const httpRequest& request,
                             const std::function<Status(const httpReply& headers)>& onHeaders,
                             const std::function<Status(std::string_view piece)>& onBody) {
  exchange x;
  x.onHeaders = &onHeaders;
  x.onBody = &onBody;
  return perform(request, x);
}

}  // namespace orvane::platform
