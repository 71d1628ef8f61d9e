/*
 * Finds and sets headers in plain lists of pairs without regard to ASCII case, so a repeated
 * request header stays visible to headerCount while header returns just the first.
 */
#include "api/http.h"

#include "base/strings.h"

namespace orvane {

std::string request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

size_t request::headerCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers) n += equalFoldASCII(k, name) ? 1 : 0;
  return n;
}

// An existing entry keeps its place and the spelling of its name; only the value changes, so no
// second entry appears.
void responseRecorder::setHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string responseRecorder::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

void writePlainError(responseRecorder& w, int status, std::string_view message) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.status = status;
  w.body = std::string(message) + "\n";
}

}  // namespace orvane
