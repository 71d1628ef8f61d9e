// The program's JSON conventions, in one place.
//
// Writing: records list their fields in declaration order; objects built from maps list their
// keys in ascending byte order; "<", ">", "&", U+2028 and U+2029 inside strings are written as
// \u escapes; invalid UTF-8 is written as U+FFFD and never fails. Compact text by default,
// two-space indentation on request.
//
// Reading: keys match without regard to ASCII letter case (an exact match wins when several keys
// differ only by case); unknown keys are ignored; a missing key or a JSON null leaves the target
// unchanged; a value of the wrong type is an error, while every well-typed value is still applied
// and the first error is returned. Text nested deeper than kMaxDepth arrays and objects is
// refused like malformed text, and reading moves the parts it keeps out of the parsed value, so
// no copy, reader or writer ever walks a value deeper than that.
//
// A record declares its keys once, in a static jsonFields() returning a tuple of field(...)
// descriptors; the same list serves reading and writing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/timestamp.h"

namespace orvane::json {

using Value = nlohmann::json;

// Streams JSON text into a string.
class Writer {
 public:
  // indent 0 writes compact text; otherwise that many spaces per level, one key per line.
  explicit Writer(int indent = 0) : indent_(indent) {}

  void reserve(size_t bytes) {
    if (buf_.size() < bytes) buf_.resize(bytes);
  }

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  void string(std::string_view s);
  void boolean(bool b);
  void integer(int64_t i);
  void null();
  // A parsed value; objects are written with their keys in byte order.
  void value(const Value& v);
  // Members already encoded ("key":value,...) added to the open object; compact text only.
  void members(std::string_view encoded);
  // A value already encoded; compact text only.
  void encoded(std::string_view value);

  std::string take() {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }

 private:
  // Room for n more bytes at the end of the text; the caller writes there and calls advance.
  char* room(size_t n) {
    if (len_ + n > buf_.size()) buf_.resize(std::max(buf_.size() * 2, len_ + n));
    return buf_.data() + len_;
  }
  void advance(char* end) { len_ = static_cast<size_t>(end - buf_.data()); }
  void put(char c) { *room(1) = c, ++len_; }
  void put(std::string_view s) {
    std::copy(s.begin(), s.end(), room(s.size()));
    len_ += s.size();
  }
  void beforeValue();
  void close(char bracket);
  void newline(size_t depth);

  // The text is buf_[0, len_); buf_ grows ahead of it so that writes are plain stores.
  std::string buf_;
  size_t len_ = 0;
  int indent_;
  std::vector<char> empty_;  // one entry per open container: nothing written in it yet
  bool afterKey_ = false;
};

// Appends s as a quoted JSON string with the escaping rules above.
void appendQuoted(std::string& out, std::string_view s);

// The most bytes the quoted form of n bytes can take.
constexpr size_t quotedBound(size_t n) { return 2 + 6 * n; }
// Writes the quoted form of s at dst, which has room for quotedBound(s.size()) bytes; returns
// the end of what was written.
char* writeQuoted(char* dst, std::string_view s);

// The deepest nesting of arrays and objects that parse accepts. Every document of this system is
// a few levels deep; the limit keeps a hostile text (a gateway reply, an engine's report, a
// request body, an edited "config.json") from building a value whose recursive copy, writing or
// comparison would run out of stack (1 MiB on a Windows thread).
inline constexpr size_t kMaxDepth = 64;

// Parses text. The error text is the parser's message; text nested deeper than kMaxDepth fails
// the same way ("parse error at byte N: ..."), before any value is built.
Result<Value> parse(std::string_view text);
// parse, refusing also an object that holds a key twice, letter case aside (reading matches keys
// that way, so "version" and "Version" are one key to it): for signed text, which the signer's
// tools and this reader must not read two ways ("parse error: the key \"k\" is given twice").
Result<Value> parseUniqueKeys(std::string_view text);

// ---- field descriptors ----------------------------------------------------------------------

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  bool omitEmpty;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false};
}

// Left out of written JSON when the value is empty (empty text, list or map, false, 0, absent).
template <class C, class M>
constexpr Field<C, M> fieldOmitEmpty(std::string_view key, M C::*member) {
  return {key, member, true};
}

template <class T>
concept Record = requires {
  T::jsonFields();
};

// ---- codecs: how each C++ type is written and read --------------------------------------------
//
// read(v, out, key) decodes v into out and may move parts of v into out: v is used up.

template <class T, class Enable = void>
struct Codec;

Status typeError(const Value& v, std::string_view key, std::string_view want);

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool empty(const std::string& v) { return v.empty(); }
  static Status read(Value& v, std::string& out, std::string_view key) {
    if (!v.is_string()) return typeError(v, key, "string");
    out = std::move(v.get_ref<std::string&>());
    return {};
  }
};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool empty(bool v) { return !v; }
  static Status read(Value& v, bool& out, std::string_view key) {
    if (!v.is_boolean()) return typeError(v, key, "boolean");
    out = v.get<bool>();
    return {};
  }
};

Status readInteger(const Value& v, int64_t min, int64_t max, int64_t& out, std::string_view key);

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void write(Writer& w, T v) { w.integer(static_cast<int64_t>(v)); }
  static bool empty(T v) { return v == 0; }
  static Status read(Value& v, T& out, std::string_view key) {
    int64_t x = 0;
    Status s = readInteger(v, static_cast<int64_t>(std::numeric_limits<T>::min()),
                           static_cast<int64_t>(std::numeric_limits<T>::max()), x, key);
    if (s.ok()) out = static_cast<T>(x);
    return s;
  }
};

template <>
struct Codec<Timestamp> {
  static void write(Writer& w, const Timestamp& v) {
    char buf[kRFC3339Max];
    w.string(std::string_view(buf, formatRFC3339To(v, buf)));
  }
  static bool empty(const Timestamp&) { return false; }
  static Status read(Value& v, Timestamp& out, std::string_view key);
};

// A raw JSON value, kept undecoded (null when absent).
template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
  static bool empty(const Value& v) { return v.is_null(); }
  static Status read(Value& v, Value& out, std::string_view) {
    out = std::move(v);  // a copy would walk the whole value
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
  static Status read(Value& v, std::optional<T>& out, std::string_view key) {
    T value = out ? *out : T{};
    Status s = Codec<T>::read(v, value, key);
    if (s.ok()) out = std::move(value);
    return s;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.beginArray();
    for (const T& e : v) Codec<T>::write(w, e);
    w.endArray();
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
  // The list is replaced by the array's elements; a wrongly typed element is left at its zero
  // value and reported.
  static Status read(Value& v, std::vector<T>& out, std::string_view key) {
    if (!v.is_array()) return typeError(v, key, "array");
    std::vector<T> items(v.size());
    Status first;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i].is_null()) continue;
      Status s = Codec<T>::read(v[i], items[i], key);
      if (!s.ok() && first.ok()) first = s;
    }
    out = std::move(items);
    return first;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.beginObject();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.endObject();
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
  // Entries are merged into the map.
  static Status read(Value& v, std::map<std::string, T>& out, std::string_view key) {
    if (!v.is_object()) return typeError(v, key, "object");
    Status first;
    for (auto&& [k, e] : v.items()) {
      if (e.is_null()) continue;
      T value = out.count(k) ? out[k] : T{};
      Status s = Codec<T>::read(e, value, k);
      if (s.ok()) {
        out[k] = std::move(value);
      } else if (first.ok()) {
        first = s;
      }
    }
    return first;
  }
};

// The entry of an object whose key matches `key`: exactly when there is such a key, otherwise
// the first one equal without regard to ASCII case. nullptr when none.
const Value* findKey(const Value& object, std::string_view key);
inline Value* findKey(Value& object, std::string_view key) {
  return const_cast<Value*>(findKey(std::as_const(object), key));
}

template <Record T>
struct Codec<T> {
  static void write(Writer& w, const T& v) {
    w.beginObject();
    writeFields(w, v);
    w.endObject();
  }
  // The fields alone, inside an object the caller opened (to join records without copying).
  static void writeFields(Writer& w, const T& v) {
    std::apply([&](const auto&... f) { (writeField(w, v, f), ...); }, T::jsonFields());
  }
  static bool empty(const T&) { return false; }
  static Status read(Value& v, T& out, std::string_view key) {
    if (!v.is_object()) return typeError(v, key, "object");
    Status first;
    std::apply([&](const auto&... f) { (readField(v, out, f, first), ...); }, T::jsonFields());
    return first;
  }

 private:
  template <class F>
  static void writeField(Writer& w, const T& v, const F& f) {
    const auto& member = v.*(f.member);
    using M = std::remove_cvref_t<decltype(member)>;
    if (f.omitEmpty && Codec<M>::empty(member)) return;
    w.key(f.key);
    Codec<M>::write(w, member);
  }
  template <class F>
  static void readField(Value& v, T& out, const F& f, Status& first) {
    Value* e = findKey(v, f.key);
    if (e == nullptr || e->is_null()) return;
    auto& member = out.*(f.member);
    using M = std::remove_cvref_t<decltype(member)>;
    Status s = Codec<M>::read(*e, member, f.key);
    if (!s.ok() && first.ok()) first = s;
  }
};

// ---- entry points ----------------------------------------------------------------------------

template <class T>
std::string encode(const T& value, int indent = 0) {
  Writer w(indent);
  Codec<T>::write(w, value);
  return w.take();
}

// Decodes a parsed value into `out` following the reading rules, moving what it keeps out of v
// (pass a copy to keep v). A JSON null changes nothing.
template <class T>
Status decodeValue(Value&& v, T& out) {
  if (v.is_null()) return {};
  return Codec<T>::read(v, out, "");
}

// Parses text and decodes it into `out`.
template <class T>
Status decode(std::string_view text, T& out) {
  Result<Value> v = parse(text);
  if (!v.ok()) return v.error();
  return decodeValue(std::move(v).value(), out);
}

// {"error": text} and {"ok": true}, the API's failure and acknowledgement objects.
Value errorObject(std::string_view text);
Value okObject();

}  // namespace orvane::json
