#include "platform/text/BlankText.h"

#include "platform/text/Utf8.h"

namespace platform::text {

bool IsBlankCodePoint(char32_t c) {
  switch (c) {
    case 0x0009:  // tab, line feed, vertical tab, form feed, carriage return
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:  // next line
    case 0x00A0:  // no-break space
    case 0x00AD:  // soft hyphen
    case 0x1680:  // Ogham space mark
    case 0x180E:  // Mongolian vowel separator
    case 0x2028:  // line and paragraph separators
    case 0x2029:
    case 0x202F:  // narrow no-break space
    case 0x205F:  // medium mathematical space
    case 0x2060:  // word joiner
    case 0x3000:  // ideographic space
    case 0xFEFF:  // zero-width no-break space (byte order mark)
      return true;
    default:
      // En quad to hair space, then the zero-width space, the joiners and the direction marks.
      return c >= 0x2000 && c <= 0x200F;
  }
}

bool IsBlankText(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> c = NextCodePoint(utf8, i);
    if (!c || !IsBlankCodePoint(*c)) return false;
  }
  return true;
}

bool IsBlankText(std::u16string_view utf16) {
  // Every blank is in the basic plane: a surrogate is never one.
  for (char16_t unit : utf16) {
    if (!IsBlankCodePoint(unit)) return false;
  }
  return true;
}

size_t LengthWithoutTrailingBlanks(std::u16string_view utf16) {
  size_t length = utf16.size();
  while (length > 0 && IsBlankCodePoint(utf16[length - 1])) --length;
  return length;
}

size_t LengthWithoutTrailingBlanks(std::string_view utf8) {
  size_t length = 0;
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> c = NextCodePoint(utf8, i);
    if (!c || !IsBlankCodePoint(*c)) length = i;
  }
  return length;
}

}  // namespace platform::text
