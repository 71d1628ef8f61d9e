// Reading ORVANE_DEV_ENGINE: each item alone, in combination, and the items that are refused.
#include "behaviour.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orvane::devengine {
namespace {

// One line per field, so a failing case shows which field differs.
std::string describe(const Behaviour& b) {
  // Flags print as 0 or 1. An unset exit_after prints nothing after its equals sign, which keeps
  // it distinct from "0:0". Seconds appear with the stream's default six significant digits, so
  // smaller differences would not show.
  std::ostringstream out;
  out << "version=" << b.version << "\ncaps=";
  for (const std::string& capability : b.capabilities) out << capability << ';';
  out << "\nprefix=" << b.prefix << "\nversion-hang=" << b.version_hang
      << "\nversion-exit=" << b.version_exit << "\nexit-after=";
  if (b.exit_after) out << b.exit_after->seconds << ':' << b.exit_after->code;
  out << "\nchild=" << b.child << "\nflood=" << b.flood << "\nno-newline=" << b.no_newline;
  return out.str();
}

// Applies the change to a default Behaviour, so a case names only the fields it expects to differ
// and also checks that the others kept their defaults.
template <typename Change>
Behaviour defaultsWith(Change change) {
  Behaviour behaviour;
  change(behaviour);
  return behaviour;
}

struct Case {
  std::string text;
  Behaviour expected;
  // How many warnings are expected, not their wording.
  std::size_t warnings;
};

TEST(DevEngineBehaviour, ReadsEveryItem) {
  const Case cases[] = {
      {"", Behaviour{}, 0},
      {",,", Behaviour{}, 0},
      {"version=4.0.9", defaultsWith([](Behaviour& b) { b.version = "4.0.9"; }), 0},
      {"version=4.1", defaultsWith([](Behaviour& b) { b.version = "4.1"; }), 0},
      {"version=", defaultsWith([](Behaviour& b) { b.version = ""; }), 0},
      {"version=1.0.0,version=5.0.0", defaultsWith([](Behaviour& b) { b.version = "5.0.0"; }), 0},
      {"caps=a;b;c", defaultsWith([](Behaviour& b) {
         b.capabilities = {"a", "b", "c"};
       }),
       0},
      {"caps=", defaultsWith([](Behaviour& b) { b.capabilities.clear(); }), 0},
      {"caps=;local-url-v1;", defaultsWith([](Behaviour& b) { b.capabilities = {"local-url-v1"}; }),
       0},
      {"prefix=hello ", defaultsWith([](Behaviour& b) { b.prefix = "hello "; }), 0},
      {"prefix=a=b", defaultsWith([](Behaviour& b) { b.prefix = "a=b"; }), 0},
      {"version-hang", defaultsWith([](Behaviour& b) { b.version_hang = true; }), 0},
      {"version-exit=7", defaultsWith([](Behaviour& b) { b.version_exit = 7; }), 0},
      {"exit-after=0.2:3", defaultsWith([](Behaviour& b) {
         b.exit_after = ExitAfter{0.2, 3};
       }),
       0},
      {"exit-after=5:0", defaultsWith([](Behaviour& b) {
         b.exit_after = ExitAfter{5, 0};
       }),
       0},
      {"exit-after=0:999", defaultsWith([](Behaviour& b) {
         // 999 is accepted here although version-exit stops at 255, because this code may use all
         // 32 bits.
         b.exit_after = ExitAfter{0, 999};
       }),
       0},
      {"exit-after=0.1:3221225477", defaultsWith([](Behaviour& b) {
         // 3221225477 is 0xC0000005 in decimal; it is above the largest signed 32-bit value, so
         // the code has to be read as unsigned.
         b.exit_after = ExitAfter{0.1, 0xC0000005};
       }),
       0},
      {"exit-after=0.1:0xC0000409", defaultsWith([](Behaviour& b) {
         b.exit_after = ExitAfter{0.1, 0xC0000409};
       }),
       0},
      {"exit-after=0.1:0xffffffff", defaultsWith([](Behaviour& b) {
         // The largest code that fits; one more is among the refused items of the next test.
         b.exit_after = ExitAfter{0.1, 0xFFFFFFFF};
       }),
       0},
      {",child,flood,,no-newline,",
       defaultsWith([](Behaviour& b) { b.child = b.flood = b.no_newline = true; }), 0},
      {"version=4.0.9,caps=x,version-exit=1", defaultsWith([](Behaviour& b) {
         b.version = "4.0.9";
         b.capabilities = {"x"};
         b.version_exit = 1;
       }),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ORVANE_DEV_ENGINE=" + c.text);
    std::vector<std::string> warnings;
    // The parser fills the warnings during this comparison, so their count can be checked only
    // afterwards.
    EXPECT_EQ(describe(parseBehaviour(c.text, warnings)), describe(c.expected));
    EXPECT_EQ(warnings.size(), c.warnings);
  }
}

// Puts each refused item between two good ones, which shows that parsing continues past it and
// that earlier settings survive.
TEST(DevEngineBehaviour, WarnsAboutItemsItCannotUseAndKeepsTheOthers) {
  // Some items miss a limit by one: 256 for version-exit, and 4294967296 or 0x100000000, both 2 to
  // the power 32, for exit-after. "CHILD" shows that names are case-sensitive, and "child=yes"
  // that a flag takes no value. An item added here must not contain a comma, since it would be
  // split in two and could give a second warning.
  const std::string refused[] = {
      "bogus",
      "CHILD",
      "child=yes",
      "version",
      "caps",
      "version-exit=",
      "version-exit=abc",
      "version-exit=256",
      "version-exit=-1",
      "version-exit=3x",
      "exit-after=1",
      "exit-after=x:1",
      "exit-after=1:",
      "exit-after=-1:0",
      "exit-after=inf:0",
      "exit-after=nan:0",
      "exit-after=:1",
      "exit-after=1:-1",
      "exit-after=1:4294967296",
      "exit-after=1:0x",
      "exit-after=1:0x100000000",
      "exit-after=1:0xG",
  };
  for (const std::string& item : refused) {
    SCOPED_TRACE(item);
    std::vector<std::string> warnings;
    const Behaviour behaviour = parseBehaviour("version=4.0.9," + item + ",child", warnings);
    // Has to be an ASSERT, because the next line reads the first element and an empty vector has
    // none. A failure ends the whole test, so the items after it are not tried.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(item), std::string::npos) << warnings[0];
    // Comparing every field also proves that a half-readable item such as "exit-after=1:" leaves
    // exit_after unset, although its seconds were read.
    EXPECT_EQ(describe(behaviour), describe(defaultsWith([](Behaviour& b) {
                b.version = "4.0.9";
                b.child = true;
              })));
  }
}

}  // namespace
}  // namespace orvane::devengine
