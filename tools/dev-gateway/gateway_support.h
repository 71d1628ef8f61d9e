// Private to the gateway's own files: JSON replies in the gateway's envelope, text and path
// helpers, and typed readers for request bodies. None of it keeps state or takes a lock.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway.h"

namespace orvane::devgw::detail {

// Ordered so that records come out in the field order clients know from the real gateway.
using json = nlohmann::ordered_json;

// Compact JSON; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump(const json& value);

// A JSON reply with exactly `body`.
Reply jsonReply(int status, const json& body);
// {"success": true, "data": data}.
Reply okReply(json data, int status = 200);
// {"success": false, "error": message}.
Reply errorReply(int status, const std::string& message);
// The 405 answer every route gives to a method it does not serve.
Reply methodNotAllowed();

// ASCII case changes and white-space trimming.
std::string lower(std::string text);
std::string upper(std::string text);
std::string trim(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);

// `bytes` random bytes as lower-case hex digits.
std::string randomHex(std::random_device& rng, std::size_t bytes);

// Decodes "%XY" escapes; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text);
// Splits on every "/", keeping empty pieces: "/a/b" gives "", "a", "b".
std::vector<std::string> splitPath(std::string_view path);
// The target without its query.
std::string requestPath(const std::string& target);
// "/_dev" and everything below it: the development controls.
bool isDevPath(std::string_view path);
// The first header of that name; `name` must be lower case. Null when there is none.
const std::string* findHeader(const Request& request, std::string_view name);

// Field readers for request bodies: an absent or null key keeps the default; a value of the
// wrong type makes the read fail. readInt also takes a float with no fraction.
bool readString(const json& object, const char* key, std::string& out);
bool readInt(const json& object, const char* key, std::int64_t& out);
bool readBool(const json& object, const char* key, bool& out);

}  // namespace orvane::devgw::detail
