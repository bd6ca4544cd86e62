#include "platform/text/BlankText.h"

#include <unicode/uchar.h>

#include <optional>

#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

bool Has(char32_t c, UProperty property) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// The code point at utf16[i], i moved past it; an unpaired surrogate is U+FFFD.
char32_t NextUtf16CodePoint(std::u16string_view utf16, size_t& i) {
  const char32_t unit = utf16[i++];
  if (unit < 0xD800 || unit > 0xDBFF || i == utf16.size() || utf16[i] < 0xDC00 ||
      utf16[i] > 0xDFFF)
    return IsSurrogate(unit) ? kReplacementChar : unit;
  return 0x10000 + ((unit - 0xD800) << 10) + (utf16[i++] - 0xDC00);
}

// A joiner at the end joins nothing.
bool ContinuesEmojiAtTheEnd(char32_t kept, char32_t c) {
  return c != kZeroWidthJoiner && ContinuesEmojiSequence(kept, c);
}

}  // namespace

bool IsWhiteSpaceCodePoint(char32_t c) { return Has(c, UCHAR_WHITE_SPACE); }

bool IsBlankCodePoint(char32_t c) {
  return IsWhiteSpaceCodePoint(c) || Has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool IsExtendedPictographic(char32_t c) { return Has(c, UCHAR_EXTENDED_PICTOGRAPHIC); }

bool ContinuesEmojiSequence(char32_t previous, char32_t c) {
  return Has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && Has(c, UCHAR_EMOJI_COMPONENT) &&
         previous != kZeroWidthJoiner &&
         (IsExtendedPictographic(previous) || Has(previous, UCHAR_EMOJI_COMPONENT));
}

bool IsBlankText(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> c = NextCodePoint(utf8, i);
    if (!c || !IsBlankCodePoint(*c)) return false;
  }
  return true;
}

bool IsBlankText(std::u16string_view utf16) {
  return LengthWithoutTrailingBlanks(utf16) == 0;
}

size_t LengthWithoutTrailingBlanks(std::u16string_view utf16) {
  size_t length = utf16.size();
  char32_t kept = 0;  // the last code point kept
  while (length > 0) {
    const char32_t last = utf16[length - 1];
    if (!IsSurrogate(last)) {
      if (!IsBlankCodePoint(last)) {
        kept = last;
        break;
      }
      --length;
      continue;
    }
    // Blanks beyond the basic plane (tag characters, the shorthand format controls) come as a
    // pair; an unpaired surrogate shows U+FFFD.
    if (last < 0xDC00 || length < 2 || utf16[length - 2] < 0xD800 || utf16[length - 2] > 0xDBFF) {
      kept = kReplacementChar;
      break;
    }
    const char32_t c = 0x10000 + ((utf16[length - 2] - 0xD800) << 10) + (last - 0xDC00);
    if (!IsBlankCodePoint(c)) {
      kept = c;
      break;
    }
    length -= 2;
  }
  // What continues an emoji at the end (its variation selector, a flag's tags) stays with it.
  for (size_t i = length; i < utf16.size();) {
    const char32_t c = NextUtf16CodePoint(utf16, i);
    if (!ContinuesEmojiAtTheEnd(kept, c)) break;
    kept = c;
    length = i;
  }
  return length;
}

size_t LengthWithoutTrailingBlanks(std::string_view utf8) {
  size_t length = 0;
  char32_t kept = 0;  // the last code point kept
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> c = NextCodePoint(utf8, i);
    // What continues an emoji at the end (its variation selector, a flag's tags) stays with it.
    const bool continues = c && ContinuesEmojiAtTheEnd(kept, *c);
    if (!c || !IsBlankCodePoint(*c) || continues) {
      length = i;
      kept = c.value_or(kReplacementChar);
    } else {
      kept = 0;
    }
  }
  return length;
}

}  // namespace platform::text
