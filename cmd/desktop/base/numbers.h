// The one reader of decimal numbers in text. Every place that takes a number from a user, a file
// or a peer reads it here; what differs between them (a sign or not, the range) is a parameter.
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace orvane {

// How parseDecimal reads a text. The digits are ASCII "0" to "9" only, always decimal: a leading
// zero is not octal ("08080" is 8080) and no base prefix is taken, since a number read in another
// base than the user wrote would silently mean something else. No white space is skipped.
template <std::integral T>
struct decimalRules {
  bool sign = false;  // one leading "+" or "-" is accepted; "-0" is 0 even for an unsigned T
  T min = std::numeric_limits<T>::min();
  T max = std::numeric_limits<T>::max();
};

template <std::integral T>
struct decimalNumber {
  enum class Fault {
    none,
    syntax,  // empty, only a sign, or a character that is not a digit
    range,   // digits only, but the number is below min or above max
  };
  Fault fault = Fault::none;
  // The number when fault is none; on a range fault the bound it passed (min or max); 0 on a
  // syntax fault.
  T value = 0;
  bool ok() const { return fault == Fault::none; }
};

// Reads the whole text as one decimal integer by the rules.
template <std::integral T>
decimalNumber<T> parseDecimal(std::string_view text, decimalRules<T> rules = {}) {
  using Fault = typename decimalNumber<T>::Fault;
  bool negative = false;
  std::string_view digits = text;
  if (rules.sign && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return {Fault::syntax, 0};
  for (char c : digits) {
    if (c < '0' || c > '9') return {Fault::syntax, 0};
  }
  const char* end = digits.data() + digits.size();
  T value = 0;
  std::from_chars_result read{};
  if constexpr (std::is_signed_v<T>) {
    // Read with its minus sign, so that the most negative value of T is in range.
    read = std::from_chars(negative ? digits.data() - 1 : digits.data(), end, value);
  } else {
    read = std::from_chars(digits.data(), end, value);
    if (negative && read.ec == std::errc() && value != 0) return {Fault::range, rules.min};
  }
  if (read.ec == std::errc::result_out_of_range) {
    return {Fault::range, negative ? rules.min : rules.max};
  }
  if (value < rules.min) return {Fault::range, rules.min};
  if (value > rules.max) return {Fault::range, rules.max};
  return {Fault::none, value};
}

}  // namespace orvane
