#include "base/numbers.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// One outcome as text, so that rows of different number types share one table: "=8080", "syntax",
// or "range" and the bound given back ("range 65535").
template <typename T>
std::string outcome(decimalNumber<T> n) {
  using Fault = typename decimalNumber<T>::Fault;
  if (n.fault == Fault::syntax) return n.value == 0 ? "syntax" : "syntax with a value";
  std::string out = n.fault == Fault::range ? "range " : "=";
  out += std::to_string(n.value);
  return out;
}

// The rule sets the program reads numbers with.
enum class rules { signed64, unsigned64Signed, port, noSignInt };

std::string read(rules r, std::string_view text) {
  switch (r) {
    case rules::signed64:
      return outcome(parseDecimal<int64_t>(text, {.sign = true}));
    case rules::unsigned64Signed:
      return outcome(parseDecimal<uint64_t>(text, {.sign = true}));
    case rules::port:
      return outcome(parseDecimal<int>(text, {.min = 1, .max = 65535}));
    case rules::noSignInt:
      return outcome(parseDecimal<int>(text));
  }
  return "";
}

TEST(ParseDecimal, SignsBoundsLeadingZerosAndFaults) {
  struct Case {
    rules r;
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      // Digits, and leading zeros that stay decimal.
      {rules::signed64, "8080", "=8080"},
      {rules::signed64, "08080", "=8080"},
      {rules::signed64, "0", "=0"},
      {rules::port, "000000000000000080", "=80"},
      // Signs: one, only where allowed, never alone or doubled.
      {rules::signed64, "+8080", "=8080"},
      {rules::signed64, "-8080", "=-8080"},
      {rules::signed64, "-0", "=0"},
      {rules::signed64, "+", "syntax"},
      {rules::signed64, "-", "syntax"},
      {rules::signed64, "+-5", "syntax"},
      {rules::signed64, "--5", "syntax"},
      {rules::port, "+80", "syntax"},
      {rules::noSignInt, "-1", "syntax"},
      // Nothing else is a digit: empty text, spaces, other bases, other scripts.
      {rules::signed64, "", "syntax"},
      {rules::port, "", "syntax"},
      {rules::signed64, " 80", "syntax"},
      {rules::signed64, "80 ", "syntax"},
      {rules::signed64, "8 080", "syntax"},
      {rules::signed64, "80a", "syntax"},
      {rules::signed64, "0x50", "syntax"},
      {rules::signed64, "1e3", "syntax"},
      {rules::signed64, "１２", "syntax"},
      // The type's own range, both ends exact, the bound given back when passed.
      {rules::signed64, "9223372036854775807", "=9223372036854775807"},
      {rules::signed64, "9223372036854775808", "range 9223372036854775807"},
      {rules::signed64, "-9223372036854775808", "=-9223372036854775808"},
      {rules::signed64, "-9223372036854775809", "range -9223372036854775808"},
      {rules::signed64, "99999999999999999999999", "range 9223372036854775807"},
      {rules::signed64, "-99999999999999999999999", "range -9223372036854775808"},
      {rules::unsigned64Signed, "18446744073709551615", "=18446744073709551615"},
      {rules::unsigned64Signed, "18446744073709551616", "range 18446744073709551615"},
      {rules::unsigned64Signed, "+7", "=7"},
      {rules::unsigned64Signed, "-0", "=0"},
      {rules::unsigned64Signed, "-1", "range 0"},
      {rules::unsigned64Signed, "-99999999999999999999999", "range 0"},
      {rules::noSignInt, "2147483648", "range 2147483647"},
      // Bounds of the caller's own.
      {rules::port, "1", "=1"},
      {rules::port, "65535", "=65535"},
      {rules::port, "0", "range 1"},
      {rules::port, "65536", "range 65535"},
      {rules::port, "99999999999", "range 65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.r, c.text), c.want) << '"' << c.text << "\" rules " << static_cast<int>(c.r);
  }
}

}  // namespace
}  // namespace orvane
