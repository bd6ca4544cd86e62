#pragma once
// Text utilities shared by the whole system. Narrow text is UTF-8, wide text UTF-16
// (std::u16string). Every function returns a new text unless stated and keeps no state.

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// "DD/MM/YY HH:MM:SS" in local time.
std::string FormatLogTimestamp(std::time_t time);

// Trimming and case. The trim set is blank, line feed and carriage return (not tab).
std::string TrimString(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string TrimLeftChars(const std::string& text, const std::string& set);
// Lower-cases each byte (C library tolower, current locale) in place; returns the text.
std::string& ToLowerInPlace(std::string& text);

// Clears `list`, then appends each non-empty piece of `text` cut at any character of `delimiters`.
void SplitString(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& list);
std::string JoinStrings(const std::vector<std::string>& list, const std::string& separator,
                        const std::string& prefix, const std::string& suffix, bool trimEach,
                        bool skipEmpty);
// 'a','b'
std::string SQLValueList(const std::vector<std::string>& list);

// Replacing and filtering. The search goes on after each inserted replacement.
std::string ReplaceAll(const std::string& text, const std::string& search,
                       const std::string& replacement);
std::u16string ReplaceAllWide(const std::u16string& text, const std::u16string& search,
                              const std::u16string& replacement);
std::string ReplaceChar(const std::string& text, char from, char to);
// Each CR and each LF on its own becomes `with`.
std::string ReplaceCRLF(const std::string& text, char with);
std::string DigitsOnly(const std::string& text);
// The value of a hexadecimal digit of either case; -1 for any other character. Inline: the PDU
// and Unicode codecs call it per digit.
namespace string_utils_detail {
constexpr std::array<int8_t, 256> MakeHexDigitValues() {
  std::array<int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                       : int8_t{-1};
  }
  return values;
}
inline constexpr std::array<int8_t, 256> kHexDigitValues = MakeHexDigitValues();
}  // namespace string_utils_detail
inline int HexDigitValue(char c) {
  return string_utils_detail::kHexDigitValues[static_cast<unsigned char>(c)];
}
// Appends the low octet of `value` as two upper-case hexadecimal digits.
void AppendHexOctet(std::string& out, unsigned value);
// What follows the first name + "=" up to the next ";" (or to the end when toEnd); empty when
// the name does not occur.
std::string GetNamedValue(const std::string& text, const std::string& name, bool toEnd = false);

// Bytes 0x00-0x1F replaced by their names "<NUL>" ... "<US>"; every other byte kept.
std::string SpellControlChars(const std::string& text);

// Wide and narrow texts, converted as UTF-8 <-> UTF-16. A malformed UTF-8 sequence or an
// unpaired surrogate becomes U+FFFD.
bool HasWideCharAbove255(const std::u16string& text);
std::u16string NarrowToWide(const std::string& text);
std::string WideToNarrow(const std::u16string& text);

// SQL literals: quotes doubled; the empty text becomes "' '".
std::string EscapeSQLQuotes(const std::string& text);
std::string SQLStringLiteral(const std::string& text);

// Letters and digits kept; "+", "&", "%" as "%252B", "%2526", "%2525"; every other byte of the
// UTF-8 text as "%xx" with lower-case hex digits.
std::string URLEncode(const std::string& text);

// The next e-mail address written in free text (the text of an SMS) from `position` on: an '@'
// with letters, digits, '_', '-' or '.' on both sides; `position` moves past it, or to -1 when
// none is left (the answer is then empty). A full stop that ends the address is not part of it.
// Address fields and SMTP paths are read by the mail layer's address reader
// (platform/mail/MailAddress.h), which knows quoted local parts; this one finds addresses in
// prose, where no field syntax holds.
std::string ExtractEmailAddress(const std::string& text, int& position);
std::string ExtractEmailAddress(const std::string& text);

// "12345" -> "2143F5".
std::string SwapSemiOctets(const std::string& digits);
// Low nibble first, each as the character 0x30 + nibble.
std::string SemiOctetToDigits(uint8_t byte);

// Loads a shared library once: answers `module` when already set, otherwise loads `dllName`
// (dlopen), stores the handle in `module` and answers it. Throws CGeneralException
// "Could not load <name>, please install IE3 or higher" when loading fails; `module` then stays
// null so that the next call tries again. Thread-safe.
void* LoadLibraryOnce(const std::string& dllName, void*& module);
