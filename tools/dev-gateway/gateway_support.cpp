/*
 * Builds JSON replies and picks apart the text of requests: paths, headers and body fields.
 * okReply and errorReply wrap their payload in an envelope and hand it to jsonReply, which goes
 * through dump, so the JSON form is decided in one place. The path helpers are separate steps that
 * a caller combines. Split a path before decoding its pieces, because a decoded %2F would
 * otherwise be taken for a separator.
 */
#include "gateway_support.h"

#include <algorithm>
#include <cctype>

namespace orvane::devgw::detail {
namespace {

// Gives -1 for anything that is not a hex digit, which percentDecode tests before it uses the
// value. For 'c' the result is 99 - 97 + 10 = 12.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply jsonReply(int status, const json& body) {
  Reply reply;
  reply.status = status;
  reply.body = dump(body);
  return reply;
}

Reply okReply(json data, int status) {
  json envelope;
  envelope["success"] = true;
  envelope["data"] = std::move(data);
  return jsonReply(status, envelope);
}

Reply errorReply(int status, const std::string& message) {
  json envelope;
  envelope["success"] = false;
  envelope["error"] = message;
  return jsonReply(status, envelope);
}

Reply methodNotAllowed() { return errorReply(405, "method not allowed"); }

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string trim(std::string_view text) {
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string randomHex(std::random_device& rng, std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  // One draw yields four bytes. With bytes = 6 the second draw supplies just two, and the output
  // has 12 digits.
  for (std::size_t i = 0; i < bytes; i += 4) {
    std::uint32_t word = rng();
    for (std::size_t j = 0; j < 4 && i + j < bytes; ++j) {
      out.push_back(kDigits[(word >> 4) & 0xf]);
      out.push_back(kDigits[word & 0xf]);
      word >>= 8;
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound needs both digits inside the text, so a trailing "%4" is copied as it stands.
    // "%41" gives 4 * 16 + 1 = 65, the letter A. Output is not scanned again: "%2541" becomes
    // "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Equality is allowed so that a trailing slash still yields its empty last piece: for "a/" the
  // second round begins at 2, the size. An empty path gives one empty piece.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    pieces.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

// Without a "?" find returns npos, and substr then keeps the whole target.
std::string requestPath(const std::string& target) { return target.substr(0, target.find('?')); }

// The slash in the prefix keeps a sibling such as "/_device" out.
bool isDevPath(std::string_view path) { return path == "/_dev" || startsWith(path, "/_dev/"); }

const std::string* findHeader(const Request& request, std::string_view name) {
  for (const Header& header : request.headers) {
    if (lower(header.name) == name) return &header.value;
  }
  return nullptr;
}

bool readString(const json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // Success with `out` untouched, so the caller must set its default before the call.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt(const json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // The round trip through an integer drops any fraction: 8080.0 comes back equal and is taken,
    // while 80.5 comes back as 80.0 and is refused.
    if (value == static_cast<double>(static_cast<std::int64_t>(value))) {
      out = static_cast<std::int64_t>(value);
      return true;
    }
  }
  return false;
}

bool readBool(const json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace orvane::devgw::detail
