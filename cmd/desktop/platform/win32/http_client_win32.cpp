// The HTTP client on WinHTTP, the system's own stack (system TLS and certificate store).
//
// Every call has its own session, connection and request handles. The session is asynchronous so
// that one deadline can cover all phases: each operation is started, then waited for with the
// time that is left; when the time runs out the request handle is closed, which cancels the
// operation in flight, and the call reports WinHTTP's own time-out error. WinHTTP's per-phase
// time-outs are also set to the time left before each operation, as a second bound: some WinHTTP
// implementations (Wine's) only give up a blocked operation at its own time-out, not on close.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "platform/http_client.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "tunnel/uri.h"

namespace orvane::platform {
namespace {

using steadyClock = std::chrono::steady_clock;

constexpr wchar_t kUserAgent[] = L"PortwarrenOrvane-Desktop";
constexpr DWORD kReadSize = 64 * 1024;
// How long closing a request may take to be confirmed before its state is left to leak rather
// than freed under WinHTTP's feet.
constexpr DWORD kCloseWaitMs = 10000;

// Windows' wording for the errors an exchange commonly ends with, for systems whose winhttp.dll
// carries no message table (Wine's, for one).
const wchar_t* knownErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return L"The operation timed out";
    case ERROR_WINHTTP_INTERNAL_ERROR:
      return L"An internal error occurred in the Microsoft Windows HTTP Services";
    case ERROR_WINHTTP_INVALID_URL:
      return L"The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return L"The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return L"The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return L"The operation has been canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return L"A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return L"The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return L"The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return L"A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return L"An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return L"The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return L"The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return L"The certificate authority is invalid or incorrect";
    case WSAECONNRESET:
      return L"An existing connection was forcibly closed by the remote host";
    default:
      return nullptr;
  }
}

// WinHTTP's message for code, from winhttp.dll's own message table; the system's table otherwise.
std::string winhttpErrorText(DWORD code) {
  if (HMODULE module = ::GetModuleHandleW(L"winhttp.dll")) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text;
    if (n > 0 && buf != nullptr) text.assign(buf, n);
    if (buf != nullptr) ::LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.pop_back();
    }
    if (!text.empty()) return toUtf8(text);
  }
  std::string text = winErrorText(code);
  const wchar_t* known = knownErrorText(code);
  if (known != nullptr && text == "error " + std::to_string(code)) return toUtf8(known);
  return text;
}

struct internetCloser {
  void operator()(void* h) const { ::WinHttpCloseHandle(h); }
};
using internetHandle = std::unique_ptr<void, internetCloser>;

// What WinHTTP's callback reports back to the calling thread. WinHTTP may call back on its own
// threads until it reports the request handle closing, so this lives on the heap and is freed
// only after that report.
struct asyncState {
  UniqueHandle done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};   // an operation completed
  UniqueHandle closed{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // the request is gone
  DWORD error = 0;   // of the completed operation; written before `done` is set
  DWORD bytes = 0;   // read by the completed WinHttpReadData
  std::string body;  // the request body, read by WinHTTP until the send completes
  std::vector<char> buffer = std::vector<char>(kReadSize);
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* state = reinterpret_cast<asyncState*>(context);
  if (state == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      state->error = 0;
      ::SetEvent(state->done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      state->error = 0;
      state->bytes = length;
      ::SetEvent(state->done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      state->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      ::SetEvent(state->done.get());
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      ::SetEvent(state->closed.get());
      break;
    default:
      break;
  }
}

// The request handle together with the state its callback uses.
class asyncRequest {
 public:
  asyncRequest() : state_(std::make_unique<asyncState>()) {}
  asyncRequest(const asyncRequest&) = delete;
  asyncRequest& operator=(const asyncRequest&) = delete;
  ~asyncRequest() { close(); }

  asyncState& state() { return *state_; }

  // Takes the handle and routes its notifications to state(); false (GetLastError) on failure.
  bool attach(HINTERNET h) {
    handle_ = h;
    if (::WinHttpSetStatusCallback(
            h, onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return false;
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_.get());
    if (!::WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      return false;
    }
    notifying_ = true;
    return true;
  }

  // Closes the handle, cancelling whatever is in flight, and waits until WinHTTP is done with
  // the state.
  void close() {
    if (handle_ == nullptr) return;
    ::WinHttpCloseHandle(handle_);
    handle_ = nullptr;
    if (notifying_ && ::WaitForSingleObject(state_->closed.get(), kCloseWaitMs) != WAIT_OBJECT_0) {
      (void)state_.release();  // WinHTTP may still call back into it
    }
  }

 private:
  std::unique_ptr<asyncState> state_;
  HINTERNET handle_ = nullptr;
  bool notifying_ = false;
};

int msLeft(steadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// An operation's error as the caller sees it: whatever ended an operation once the deadline
// has passed (WinHTTP's own time-out, a cancellation, a socket time-out on some systems) is the
// time limit.
DWORD asSeenAt(DWORD error, steadyClock::time_point deadline) {
  if (error != 0 && steadyClock::now() >= deadline) return ERROR_WINHTTP_TIMEOUT;
  return error;
}

// Waits for the operation just started; 0 when it succeeded, otherwise its error, with
// ERROR_WINHTTP_TIMEOUT when the deadline came first.
DWORD awaitCompletion(asyncRequest& request, steadyClock::time_point deadline) {
  asyncState& s = request.state();
  DWORD w = ::WaitForSingleObject(s.done.get(), static_cast<DWORD>(msLeft(deadline)));
  if (w == WAIT_TIMEOUT) return ERROR_WINHTTP_TIMEOUT;
  if (w != WAIT_OBJECT_0) return ::GetLastError();
  return asSeenAt(s.error, deadline);
}

// WinHTTP's own limits for the next operation: never beyond the deadline.
void limitTo(HINTERNET request, steadyClock::time_point deadline) {
  int ms = std::max(msLeft(deadline), 1);
  ::WinHttpSetTimeouts(request, ms, ms, ms, ms);
  DWORD value = static_cast<DWORD>(ms);
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof value);
}

// A proxy URL as WinHTTP takes it: "host:port", and the credentials apart.
struct winProxy {
  std::wstring server;
  std::optional<std::wstring> user;
  std::wstring password;
};

Result<winProxy> parseProxy(const std::string& proxy) {
  tunnel::Result<tunnel::URL> parsed = tunnel::SplitURL(proxy);
  if (!parsed.ok() || parsed.value().host.empty()) {
    return Error("the proxy setting is not a valid URL");
  }
  const tunnel::URL& u = parsed.value();
  if (toLowerASCII(u.scheme) != "http") {
    return Error("proxy scheme \"" + u.scheme + "\" is not supported; use an http:// proxy");
  }
  winProxy p;
  std::string host = u.bracketed ? "[" + u.host + "]" : u.host;
  p.server = toWide(host + ":" + (u.port && !u.port->empty() ? *u.port : "80"));
  if (u.userinfo) {
    size_t colon = u.userinfo->find(':');
    p.user = toWide(*percentDecode(u.userinfo->substr(0, colon), malformedEscape::keep));
    if (colon != std::string::npos)
      p.password = toWide(*percentDecode(u.userinfo->substr(colon + 1), malformedEscape::keep));
  }
  return p;
}

// The raw header block: the status line, then "Name: value" lines.
std::vector<std::pair<std::string, std::string>> parseHeaders(const std::wstring& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string text = toUtf8(raw);
  size_t pos = text.find("\r\n");  // past the status line
  while (pos != std::string::npos && pos < text.size()) {
    pos += 2;
    size_t end = text.find("\r\n", pos);
    std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      out.emplace_back(std::string(line.substr(0, colon)),
                       std::string(trimSpace(line.substr(colon + 1))));
    }
    pos = end;
  }
  return out;
}

// Whether the request's connection reached `address` (an IP literal without brackets).
Status reachedAddress(HINTERNET request, const std::string& address) {
  WINHTTP_CONNECTION_INFO info{};
  info.cbSize = sizeof info;
  DWORD size = sizeof info;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) {
    return Error("cannot tell which address the connection reached: " +
                 winhttpErrorText(::GetLastError()));
  }
  wchar_t text[INET6_ADDRSTRLEN] = {};
  DWORD length = INET6_ADDRSTRLEN;
  const auto* remote = reinterpret_cast<const sockaddr*>(&info.RemoteAddress);
  std::string seen = "?";
  if (remote->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(remote);
    if (::InetNtopW(AF_INET, &in4->sin_addr, text, length) != nullptr) seen = toUtf8(text);
  } else if (remote->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(remote);
    if (::InetNtopW(AF_INET6, &in6->sin6_addr, text, length) != nullptr) seen = toUtf8(text);
  }
  if (!equalFoldASCII(seen, address)) {
    return Error("the connection reached " + seen + ", not " + address);
  }
  return {};
}

struct streamCallbacks {
  const std::function<Status(const httpReply&)>* onHeaders;
  const std::function<Status(std::string_view)>* onBody;
};

httpResult perform(const httpRequest& request, const streamCallbacks* stream) {
  const auto deadline = steadyClock::now() + request.timeout;
  httpResult result;
  auto failed = [&result](DWORD code) {
    result.error = Error(winhttpErrorText(code));
    return result;
  };

  std::wstring url = toWide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return failed(::GetLastError());
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return failed(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // No login from a URL: WinHTTP would split one out for WinHttpSetCredentials.
  tunnel::Result<tunnel::URL> split = tunnel::SplitURL(request.url);
  if (split.ok() && split.value().userinfo) {
    result.error = Error("the URL holds a user name or password; no login is sent");
    return result;
  }
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  // A plain request to a given address connects to that address and names the server in its
  // Host header; an https one connects by name (the TLS name is the host WinHTTP connects to)
  // and has its remote address compared once the reply is in.
  std::optional<std::wstring> hostHeader;
  if (request.connectTo && !secure && split.ok()) {
    const tunnel::URL& u = split.value();
    hostHeader = toWide((u.bracketed ? "[" + u.host + "]" : u.host) +
                        (u.port && !u.port->empty() ? ":" + *u.port : std::string()));
    host = toWide(*request.connectTo);
  }
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  std::optional<winProxy> proxy;
  if (std::string proxyURL = request.connectTo ? std::string() : proxyForURL(request.url);
      !proxyURL.empty()) {
    Result<winProxy> p = parseProxy(proxyURL);
    if (!p.ok()) {
      result.error = p.error();
      return result;
    }
    proxy = std::move(p).value();
  }

  internetHandle session(::WinHttpOpen(
      kUserAgent, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      proxy ? proxy->server.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
      WINHTTP_FLAG_ASYNC));
  if (!session) return failed(::GetLastError());
  internetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed(::GetLastError());

  // Declared after the session and connection so that it is closed first.
  asyncRequest req;
  std::wstring method = toWide(request.method);
  HINTERNET h =
      ::WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                               (secure ? WINHTTP_FLAG_SECURE : 0));
  if (h == nullptr) return failed(::GetLastError());
  if (!req.attach(h)) return failed(::GetLastError());

  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  if (!::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    return failed(::GetLastError());
  }
  if (proxy && proxy->user) {
    ::WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, proxy->user->data(),
                       static_cast<DWORD>(proxy->user->size()));
    ::WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, proxy->password.data(),
                       static_cast<DWORD>(proxy->password.size()));
  }
  if (request.connectTo) {
    // No logon with the user's own Windows credentials to a server named by someone else.
    DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    ::WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
  }
  if (hostHeader) {
    std::wstring line = L"Host: " + *hostHeader;
    if (!::WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return failed(::GetLastError());
    }
  }
  for (const auto& [name, value] : request.headers) {
    std::wstring line = toWide(name + ": " + value);
    if (!::WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
      return failed(::GetLastError());
    }
  }

  asyncState& state = req.state();
  if (request.body) state.body = *request.body;
  if (state.body.size() > MAXDWORD) return failed(ERROR_INVALID_PARAMETER);
  DWORD bodySize = static_cast<DWORD>(state.body.size());
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&state);

  // Connecting, sending and waiting for the headers: no reply yet if any of it fails.
  limitTo(h, deadline);
  if (!::WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            bodySize > 0 ? state.body.data() : WINHTTP_NO_REQUEST_DATA, bodySize,
                            bodySize, context)) {
    return failed(asSeenAt(::GetLastError(), deadline));
  }
  if (DWORD e = awaitCompletion(req, deadline)) return failed(e);
  limitTo(h, deadline);
  if (!::WinHttpReceiveResponse(h, nullptr)) return failed(asSeenAt(::GetLastError(), deadline));
  if (DWORD e = awaitCompletion(req, deadline)) return failed(e);

  if (request.connectTo && secure) {
    Status reached = reachedAddress(h, *request.connectTo);
    if (!reached.ok()) {
      result.error = reached.error();
      return result;
    }
  }

  httpReply reply;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return failed(::GetLastError());
  }
  reply.status = static_cast<int>(status);
  size = 0;
  ::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (::WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      reply.headers = parseHeaders(raw);
    }
  }

  // The reply has arrived; from here on a failure leaves it in the result.
  result.reply = std::move(reply);
  httpReply& got = *result.reply;
  if (stream != nullptr) {
    Status s = (*stream->onHeaders)(got);
    if (!s.ok()) {
      result.error = s.error();
      return result;
    }
  }
  for (;;) {
    DWORD want = kReadSize;
    if (stream == nullptr) {
      // Never ask for more than fits: what lies beyond maxBody is not read at all.
      size_t room = request.maxBody - got.body.size();
      if (room == 0) break;
      want = static_cast<DWORD>(std::min<size_t>(want, room));
    }
    limitTo(h, deadline);
    if (!::WinHttpReadData(h, state.buffer.data(), want, nullptr)) {
      return failed(asSeenAt(::GetLastError(), deadline));
    }
    if (DWORD e = awaitCompletion(req, deadline)) return failed(e);
    if (state.bytes == 0) break;
    std::string_view piece(state.buffer.data(), state.bytes);
    if (stream == nullptr) {
      got.body.append(piece);
      continue;
    }
    Status s = (*stream->onBody)(piece);
    if (!s.ok()) {
      result.error = s.error();
      return result;
    }
  }
  return result;
}

}  // namespace

httpResult httpSend(const httpRequest& request) { return perform(request, nullptr); }

httpResult httpSendStreaming(const httpRequest& request,
                             const std::function<Status(const httpReply& headers)>& onHeaders,
                             const std::function<Status(std::string_view piece)>& onBody) {
  streamCallbacks callbacks{&onHeaders, &onBody};
  return perform(request, &callbacks);
}

}  // namespace orvane::platform
