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

// The text as it may go into a log line: the control characters that would break the line up or
// drive the terminal it is read on are written as "\x" and two lowercase hexadecimal digits, one
// escape per byte ("\x1b" for ESC, "\x0a" for a line feed, "\xc2\x9b" for U+009B in UTF-8):
//   - C0 controls other than the tab (0x00-0x1F), and DEL (0x7F);
//   - C1 controls (U+0080-U+009F) in their UTF-8 form;
//   - the bytes 0x80-0x9F that are not part of well-formed UTF-8, which a terminal in an 8-bit
//     character set takes for C1 controls (CSI is 0x9B);
//   - the bidirectional embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069
//     ("\xe2\x80\xae" for U+202E), which would show the rest of the line in another order than
//     it was written.
// Everything else is copied unchanged: well-formed UTF-8 (Vietnamese included) and the other bytes
// of ill-formed UTF-8 (0xA0-0xFF, printable in 8-bit character sets, shown as U+FFFD in UTF-8).
// A backslash is not escaped, so paths stay readable; a "\x" that was already in the text looks
// the same as an escape, which is harmless, as nothing that reaches the log can be a control;
// for the same reason an escaped text passes through again unchanged. A text with nothing to
// escape costs one scan and its copy.
std::string logSafe(std::string_view s);
// logSafe(s) appended to out: a text with nothing to escape costs one scan and the append, no
// allocation of its own (the log writers build their lines with it).
void appendLogSafe(std::string& out, std::string_view s);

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
