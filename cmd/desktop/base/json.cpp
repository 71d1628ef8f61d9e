#include "base/json.h"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"

namespace orvane::json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8SequenceAt(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t left = s.size() - i;
  // Checks the length before it reads, so a sequence cut off at the end of s counts as invalid.
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::string_view typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    default:
      return "number";
  }
}

}  // namespace

namespace {

// Bytes that are copied as they are: printable ASCII other than the quote, the backslash and the
// three HTML characters.
constexpr std::array<bool, 256> plainTable() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}
constexpr auto kPlain = plainTable();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether any byte of x is below 0x20, from 0x80 up, or one of " \ < > &.
inline bool needsCare(uint64_t x) {
  // The XOR turns a byte equal to the wanted character into zero, and subtracting 1 from zero sets
  // its high bit. A borrow can also flag the byte above, but only when a real match lies below it,
  // so the yes or no answer stays exact.
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  uint64_t below = (x - kOnes * 0x20) & ~x & kHighs;
  return (below | (x & kHighs) | hasZero(x ^ (kOnes * '"')) | hasZero(x ^ (kOnes * '\\')) |
          hasZero(x ^ (kOnes * '<')) | hasZero(x ^ (kOnes * '>')) | hasZero(x ^ (kOnes * '&'))) !=
         0;
}

}  // namespace

// Does no bounds check: dst must have room for quotedBound(s.size()) bytes. Returns the position
// after the closing quote and writes no terminating zero.
char* writeQuoted(char* dst, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto put = [&](std::string_view t) { dst = std::copy(t.begin(), t.end(), dst); };
  *dst++ = '"';
  // Unsigned, because the bytes index kPlain and a negative char would read in front of the table.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    // Eight bytes at a time while none of them needs care, then byte by byte.
    while (j + 8 <= s.size()) {
      uint64_t x;
      // memcpy, because p + j need not be aligned for a uint64_t.
      std::memcpy(&x, p + j, 8);
      if (needsCare(x)) break;
      j += 8;
    }
    while (j < s.size() && kPlain[p[j]]) ++j;
    if (j > i) {
      dst = std::copy(s.data() + i, s.data() + j, dst);
      i = j;
      // Without this, a string that ends in plain bytes would read p[i] past its end.
      if (i == s.size()) break;
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          put("\\\"");
          break;
        case '\\':
          put("\\\\");
          break;
        case '\n':
          put("\\n");
          break;
        case '\r':
          put("\\r");
          break;
        case '\t':
          put("\\t");
          break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          put(std::string_view(esc, sizeof esc));
        }
      }
      ++i;
      continue;
    }
    size_t n = utf8SequenceAt(s, i);
    if (n == 0) {
      put("\xEF\xBF\xBD");  // U+FFFD for each byte that starts no valid sequence
      ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      // Line and paragraph separators break JavaScript string literals.
      put(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
    } else {
      put(s.substr(i, n));
    }
    i += n;
  }
  *dst++ = '"';
  return dst;
}

void appendQuoted(std::string& out, std::string_view s) {
  // Grows to the worst case, writes in place, then cuts to the real end. s must not point into
  // out, since the resize may move its buffer.
  size_t old = out.size();
  out.resize(old + quotedBound(s.size()));
  char* end = writeQuoted(out.data() + old, s);
  out.resize(static_cast<size_t>(end - out.data()));
}

void Writer::newline(size_t depth) {
  size_t n = depth * static_cast<size_t>(indent_);
  char* p = room(1 + n);
  *p = '\n';
  std::fill_n(p + 1, n, ' ');
  advance(p + 1 + n);
}

void Writer::beforeValue() {
  // A value after its key needs neither comma nor line break; key has already placed both.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (empty_.empty()) return;  // top level
  if (!empty_.back()) put(',');
  empty_.back() = false;
  if (indent_ > 0) newline(empty_.size());
}

void Writer::beginObject() {
  beforeValue();
  put('{');
  empty_.push_back(true);
}

void Writer::close(char bracket) {
  // The entry is popped before the line break, so the bracket is indented like the line that
  // opened it. An empty container stays on one line as {} or [].
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (!wasEmpty && indent_ > 0) newline(empty_.size());
  put(bracket);
}

void Writer::endObject() { close('}'); }

void Writer::beginArray() {
  beforeValue();
  put('[');
  empty_.push_back(true);
}

void Writer::endArray() { close(']'); }

void Writer::key(std::string_view k) {
  beforeValue();
  // The two extra bytes are for the colon and, when indenting, the space.
  char* end = writeQuoted(room(quotedBound(k.size()) + 2), k);
  *end++ = ':';
  if (indent_ > 0) *end++ = ' ';
  advance(end);
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  advance(writeQuoted(room(quotedBound(s.size())), s));
}

// Splices ready-made "key":value text into the container that is open, which must exist. Empty
// text returns early, or a comma would be left with nothing after it.
void Writer::members(std::string_view encoded) {
  if (encoded.empty()) return;
  if (!empty_.back()) put(',');
  empty_.back() = false;
  put(encoded);
}

// The text is copied unchecked, so it must be one complete JSON value.
void Writer::encoded(std::string_view value) {
  beforeValue();
  put(value);
}

void Writer::boolean(bool b) {
  beforeValue();
  put(b ? "true" : "false");
}

void Writer::integer(int64_t i) {
  beforeValue();
  // The longest int64_t, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  put(std::string_view(buf, static_cast<size_t>(end - buf)));
}

void Writer::null() {
  beforeValue();
  put("null");
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      null();
      break;
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Value::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::number_integer:
      integer(v.get<int64_t>());
      break;
    case Value::value_t::number_unsigned:
      beforeValue();
      put(std::to_string(v.get<uint64_t>()));
      break;
    case Value::value_t::number_float:
      beforeValue();
      put(v.dump());
      break;
    case Value::value_t::array:
      beginArray();
      for (const Value& e : v) value(e);
      endArray();
      break;
    case Value::value_t::object:
      beginObject();
      for (const auto& [k, e] : v.items()) {  // nlohmann::json keeps keys sorted by byte
        key(k);
        value(e);
      }
      endObject();
      break;
    default:
      null();
  }
}

namespace {

// Where text opens its array or object number limit + 1 inside the others, counting brackets
// outside strings; npos when it never does. For well-formed text this is its nesting exactly;
// malformed text the parser refuses anyway, whatever this finds.
size_t tooDeepAt(std::string_view text, size_t limit) {
  const char* const data = text.data();
  const size_t n = text.size();
  size_t depth = 0;
  for (size_t i = 0; i < n; ++i) {
    switch (data[i]) {
      case '"': {
        // To the quote that ends the string: the first one after an even run of backslashes.
        for (;;) {
          const void* quote = std::memchr(data + i + 1, '"', n - i - 1);
          if (quote == nullptr) return std::string_view::npos;
          const size_t at = static_cast<size_t>(static_cast<const char*>(quote) - data);
          size_t backslashes = 0;
          while (at - backslashes > i + 1 && data[at - backslashes - 1] == '\\') ++backslashes;
          i = at;
          if (backslashes % 2 == 0) break;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > limit) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // nlohmann's parser itself keeps its nesting on the heap, but what is done with the value later
  // (copies, comparisons, the writer) recurses: a deep value never gets built.
  if (size_t at = tooDeepAt(text, kMaxDepth); at != std::string_view::npos) {
    return Error(fmt::format("parse error at byte {}: arrays and objects nested deeper than {}",
                             at + 1, kMaxDepth));
  }
  try {
    return Value::parse(text);
  } catch (const Value::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (auto close = what.find("] ");
        !what.empty() && what.front() == '[' && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return Error(std::string(what));
  }
}

Result<Value> parseUniqueKeys(std::string_view text) {
  if (size_t at = tooDeepAt(text, kMaxDepth); at != std::string_view::npos) return parse(text);
  // The keys of each object open at the moment, in lower case.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> twice;
  auto seen = [&](int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Value::parse_event_t::key:
        if (!open.empty() && parsed.is_string()) {
          std::string key = parsed.get<std::string>();
          for (char& c : key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          }
          if (!open.back().insert(key).second && !twice) twice = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Value v = Value::parse(text, seen);
    if (twice) return Error(fmt::format("parse error: the key \"{}\" is given twice", *twice));
    return v;
  } catch (const Value::exception&) {
    return parse(text);  // the same text, for the parser's own message
  }
}

// An exact match wins over one that differs in case. The pointer leads into object and is valid
// only as long as that value is unchanged.
const Value* findKey(const Value& object, std::string_view key) {
  auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (const auto& [k, e] : object.items()) {
    if (equalFoldASCII(k, key)) return &e;
  }
  return nullptr;
}

Status typeError(const Value& v, std::string_view key, std::string_view want) {
  if (key.empty()) return Error(fmt::format("json: cannot read {} as {}", typeName(v), want));
  return Error(fmt::format("json: cannot read {} into \"{}\" of type {}", typeName(v), key, want));
}

Status readInteger(const Value& v, int64_t min, int64_t max, int64_t& out, std::string_view key) {
  // Tested first, because is_number_integer is true for unsigned values as well. Comparing as
  // uint64_t stops a number above the int64_t range from turning negative in the cast.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) return typeError(v, key, "integer in range");
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < min || i > max) return typeError(v, key, "integer in range");
    out = i;
    return {};
  }
  // Floats end up here even when whole, such as 8080.0.
  return typeError(v, key, "integer");
}

Status Codec<Timestamp>::read(Value& v, Timestamp& out, std::string_view key) {
  if (!v.is_string()) return typeError(v, key, "timestamp");
  Result<Timestamp> t = parseRFC3339(v.get_ref<const std::string&>());
  if (!t.ok()) return t.error();
  out = t.value();
  return {};
}

// The inner braces are a pair that starts with a string, which the library reads as an object
// member and not as an array.
Value errorObject(std::string_view text) { return Value{{"error", std::string(text)}}; }

Value okObject() { return Value{{"ok", true}}; }

}  // namespace orvane::json
