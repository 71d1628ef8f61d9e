// The HTTP client on libcurl's easy interface: one handle per call, so calls on different threads
// share nothing but curl's global state, which is set up once.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "base/strings.h"
#include "platform/http_client.h"

namespace orvane::platform {
namespace {

constexpr const char* kUserAgent = "PortwarrenOrvane-Desktop";

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct curlCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct slistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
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
  initCurl();
  std::unique_ptr<CURL, curlCleanup> handle(curl_easy_init());
  if (!handle) return {std::nullopt, Error("curl_easy_init failed")};
  CURL* h = handle.get();

  char errorText[CURL_ERROR_SIZE] = {};
  std::string proxy = proxyForURL(request.url);
  const std::string& method = request.method;
  bool hasBody = request.body.has_value();
  long timeoutMs = request.timeout.count() > 0 ? static_cast<long>(request.timeout.count()) : 1;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for name look-ups on other threads
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Set explicitly, even when empty, so that curl never applies its own reading of the
  // environment's proxy variables.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, bodyData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);

  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // POST, PUT and PATCH without a body still say "Content-Length: 0", as servers expect for
    // them; GET, DELETE and the rest say nothing about a body they do not have.
    bool bodyless = method != "POST" && method != "PUT" && method != "PATCH";
    if (hasBody || !bodyless) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(hasBody ? request.body->size() : 0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, hasBody ? request.body->data() : "");
    }
    if (method != "GET" || hasBody) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (equalFoldASCII(name, "Content-Type")) hasContentType = true;
    // "Name;" is curl's way of sending a header with an empty value.
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // Remove what curl would add on its own: the form type of a POST body, and the wait for
  // "100 Continue" before a larger body.
  if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, slistCleanup> headers(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);

  httpResult result;
  if (x.headersDone) result.reply = std::move(x.reply);
  if (x.stop) {
    result.error = std::move(x.stop);
  } else if (rc != CURLE_OK && !(x.capped && rc == CURLE_WRITE_ERROR)) {
    result.error = Error(errorText[0] != '\0' ? errorText : curl_easy_strerror(rc));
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
