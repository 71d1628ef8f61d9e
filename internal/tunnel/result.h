// The library's own value-or-error type. Its error texts are English and aimed at developers;
// an application that shows them to users gives its own message instead.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tunnel {

// An error text, to build a failed Result from (kept apart from T so that Result<std::string>
// stays unambiguous).
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}    // NOLINT: implicit on purpose

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  // The error text; only valid when !ok().
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Failure> v_;
};

}  // namespace tunnel
