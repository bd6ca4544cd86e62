#include "platform/text/BlankText.h"

#include <unicode/uchar.h>

#include <optional>

#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

bool IsSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

}  // namespace

bool IsWhiteSpaceCodePoint(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool IsBlankCodePoint(char32_t c) {
  return IsWhiteSpaceCodePoint(c) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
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
  while (length > 0) {
    const char32_t last = utf16[length - 1];
    if (!IsSurrogate(last)) {
      if (!IsBlankCodePoint(last)) break;
      --length;
      continue;
    }
    // Blanks beyond the basic plane (tag characters, the shorthand format controls) come as a
    // pair; an unpaired surrogate shows U+FFFD.
    if (last < 0xDC00 || length < 2 || utf16[length - 2] < 0xD800 || utf16[length - 2] > 0xDBFF)
      break;
    const char32_t c = 0x10000 + ((utf16[length - 2] - 0xD800) << 10) + (last - 0xDC00);
    if (!IsBlankCodePoint(c)) break;
    length -= 2;
  }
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
