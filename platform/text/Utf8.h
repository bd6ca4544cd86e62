#pragma once
// UTF-8 encoding and decoding, of single code points and of whole texts to and from UTF-16,
// shared by every place that converts text (UTF-16 wide text, registry names, the GSM alphabet,
// ODBC text).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

constexpr char32_t kReplacementChar = 0xFFFD;

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t c);

// Decodes the code point at text[i] and moves i past it. A malformed sequence (bad lead or
// continuation byte, truncated, overlong, a surrogate or above U+10FFFF) answers nullopt and
// moves i one byte on, so that decoding resynchronises on the next byte.
std::optional<char32_t> NextCodePoint(std::string_view text, size_t& i);

// As NextCodePoint, with U+FFFD in place of a malformed sequence.
inline char32_t NextCodePointOrReplacement(std::string_view text, size_t& i) {
  return NextCodePoint(text, i).value_or(kReplacementChar);
}

// A whole UTF-8 text as UTF-16: a code point above U+FFFF becomes a surrogate pair, a malformed
// sequence U+FFFD (resynchronising as NextCodePoint does).
std::u16string Utf8ToUtf16(std::string_view text);

// A whole UTF-16 text as UTF-8: a surrogate pair becomes its code point, an unpaired surrogate
// U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform::text
