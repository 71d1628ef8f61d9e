// Small text helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Removes leading and trailing white space: ASCII spaces, tabs, line ends, and the Unicode
// space characters (NBSP, NEL, U+2000..U+200A, U+2028/9, ...).
std::string_view trimSpace(std::string_view s);

// Removes every trailing "/".
std::string_view trimTrailingSlashes(std::string_view s);

std::string toLowerASCII(std::string_view s);

// UTF-8 text in lower case by the Unicode simple lower-case mapping (one character to one, the
// same in every locale): "MÁY CHỦ" becomes "máy chủ", "İ" becomes "i", and a capital sigma is
// always "σ". Bytes that are not well-formed UTF-8 (stray continuation bytes, truncated, overlong
// or surrogate sequences, values past U+10FFFF) are copied unchanged, each on its own, so nothing
// of the text is lost and ill-formed input never turns into other characters.
std::string toLowerUnicode(std::string_view s);
std::string toUpperASCII(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);

// Lowercase hexadecimal digits, high digit first.
std::string hexEncode(std::string_view bytes);

// Compares in time that depends only on the lengths; values of different length never match.
bool constantTimeEquals(std::string_view a, std::string_view b);

bool startsWith(std::string_view s, std::string_view prefix);

// The text as one URL path segment: every byte other than the unreserved characters and
// "!$&'()*+,;=:@" becomes "%XX" (upper-case hexadecimal), so "/", "?", "#", "%" and spaces can
// never change the path around it. The dot segments "." and ".." are escaped whole ("%2E"), since
// a client or server would otherwise resolve them and reach another path.
std::string escapePathSegment(std::string_view s);

// What percentDecode does with a "%" that is not followed by two hexadecimal digits.
enum class malformedEscape {
  refuse,  // the whole text is refused
  keep,    // the "%" stays as it is, like any other character
};

// Decodes every "%XY" escape (X and Y hexadecimal digits, either case) into the byte it stands
// for; every other byte, "+" included, is copied as it is. nullopt only with
// malformedEscape::refuse and a malformed escape.
std::optional<std::string> percentDecode(std::string_view s, malformedEscape malformed);

}  // namespace orvane
