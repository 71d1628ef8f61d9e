/*
 * Writes JSON text, parses it through nlohmann::json and reads typed values from the result.
 * Writer appends to one output; every value and key first passes through beforeValue, which places
 * commas and line breaks from a stack with one flag per open container. Callers pair each begin
 * with its matching end and write a key before each object member's value. The reading side
 * reports unparsable text, wrong types and numbers out of range as errors.
 */
#include "core/json.h"

#include <fmt/format.h>

namespace orvane::json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8SequenceAt(std::string_view s, size_t i) {
  // b reads without a bounds check, so i must be inside s, and later bytes may be read only after
  // cont has confirmed them.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0, as do stray
  // continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::string_view typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "number";
  }
}

}  // namespace

// Appends s as a JSON string literal, quotes included, and leaves what out already holds.
// Ill-formed input still yields valid UTF-8.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      // Fast path for the common run of plain ASCII.
      size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\' || d == '<' || d == '>' || d == '&') break;
        ++j;
      }
      // The run is copied as one block. It holds at least the byte at i, so the outer loop moves
      // forward.
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    size_t n = utf8SequenceAt(s, i);
    // Only one byte is skipped, so a truncated "\xE1\xBA" gives two replacement characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that starts no valid sequence
      ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // Line and paragraph separators break JavaScript string literals.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out.push_back('"');
}

void Writer::newline(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

// Must run before anything is written for a value or key. In {"a":1,"b":2} the key "a" finds the
// flag true and clears it without a comma, the 1 is let through by afterKey_, and the key "b"
// finds the flag false and writes the comma.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (empty_.empty()) return;  // top level
  if (!empty_.back()) out_.push_back(',');
  empty_.back() = false;
  if (indent_ > 0) newline(empty_.size());
}

void Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  // Pushed after beforeValue, which has to update the flag of the parent and not that of the new
  // object.
  empty_.push_back(true);
}

// A container must be open, since back() on an empty stack is undefined. The flag is popped first
// so that the bracket lines up with the parent's depth; an empty container stays on one line as
// "{}" or "[]".
void Writer::close(char bracket) {
  bool wasEmpty = empty_.back();
  empty_.pop_back();
  if (!wasEmpty && indent_ > 0) newline(empty_.size());
  out_.push_back(bracket);
}

void Writer::endObject() { close('}'); }

void Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  empty_.push_back(true);
}

void Writer::endArray() { close(']'); }

void Writer::key(std::string_view k) {
  // The key takes the separator for the whole member, and afterKey_ then keeps its value from
  // adding another.
  beforeValue();
  appendQuoted(out_, k);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::integer(int64_t i) {
  beforeValue();
  out_ += std::to_string(i);
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: null(); break;
    case Value::value_t::boolean: boolean(v.get<bool>()); break;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Value::value_t::number_integer: integer(v.get<int64_t>()); break;
    // Kept apart from integer(), because values above the int64_t maximum would not survive the
    // conversion.
    case Value::value_t::number_unsigned:
      beforeValue();
      out_ += std::to_string(v.get<uint64_t>());
      break;
    case Value::value_t::number_float:
      beforeValue();
      // dump() writes NaN and infinity as null, since JSON has no form for them.
      out_ += v.dump();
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
    // Binary and discarded values have no JSON form, so null keeps the output well formed.
    default:
      null();
  }
}

Result<Value> parse(std::string_view text) {
  try {
    // The whole text must be one JSON value: empty text or anything but white space after the
    // value throws, and the catch turns that into an Error.
    return Value::parse(text);
  } catch (const Value::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (auto close = what.find("] "); !what.empty() && what.front() == '[' && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return Error(std::string(what));
  }
}

// An exact match wins; otherwise the first key in byte order that matches without regard to ASCII
// case. Looking up "name" in {"NAME":1,"Name":2} finds 1. The pointer leads into object and is
// valid only while that is alive and unchanged; nullptr means no match.
const Value* findKey(const Value& object, std::string_view key) {
  auto exact = object.find(key);
  if (exact != object.end()) return &*exact;
  for (const auto& [k, e] : object.items()) {
    if (k.size() == key.size()) {
      bool same = true;
      for (size_t i = 0; i < k.size() && same; ++i) {
        char a = k[i], b = key[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        same = a == b;
      }
      if (same) return &e;
    }
  }
  return nullptr;
}

// An empty key stands for a value without a member name. Otherwise a string read into "port"
// reports: json: cannot read string into "port" of type integer.
Status typeError(const Value& v, std::string_view key, std::string_view want) {
  if (key.empty()) return Error(fmt::format("json: cannot read {} as {}", typeName(v), want));
  return Error(fmt::format("json: cannot read {} into \"{}\" of type {}", typeName(v), key, want));
}

Status readInteger(const Value& v, int64_t min, int64_t max, int64_t& out, std::string_view key) {
  // Tested first because is_number_integer is true for unsigned values too, and a number above the
  // int64_t maximum would turn negative there. out is set only on success.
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
  // Floating-point numbers end here as well, so 1.0 is refused and not rounded.
  return typeError(v, key, "integer");
}

Status Codec<Timestamp>::read(const Value& v, Timestamp& out, std::string_view key) {
  if (!v.is_string()) return typeError(v, key, "timestamp");
  Result<Timestamp> t = parseRFC3339(v.get_ref<const std::string&>());
  // The parser's own message is passed on without the key.
  if (!t.ok()) return t.error();
  out = t.value();
  return {};
}

// nlohmann::json reads a braced list of pairs that start with a string as an object, so this is
// {"error": text} and not an array.
Value errorObject(std::string_view text) { return Value{{"error", std::string(text)}}; }

Value okObject() { return Value{{"ok", true}}; }

}  // namespace orvane::json
