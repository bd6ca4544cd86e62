#pragma once
// Whether a text shows nothing: every character of it is a blank. Blanks are what Unicode (as
// ICU reads it) counts as White_Space (blank, tab, line breaks, no-break and the other spaces)
// or as Default_Ignorable_Code_Point (characters that take no room when shown: zero-width
// space, joiners, direction and bidi controls, word joiner, byte order mark, soft hyphen,
// variation selectors, Hangul fillers, tag characters and the code points kept for more of
// them). An empty text is blank. A malformed UTF-8 sequence or an unpaired UTF-16 surrogate is
// no blank: it shows as a replacement character. Pure; any thread.

#include <cstddef>
#include <string_view>

namespace platform::text {

bool IsBlankCodePoint(char32_t c);
// White_Space alone: the blanks that take room.
bool IsWhiteSpaceCodePoint(char32_t c);
bool IsBlankText(std::string_view utf8);
bool IsBlankText(std::u16string_view utf16);
// The length of the text without the blanks at its end.
size_t LengthWithoutTrailingBlanks(std::u16string_view utf16);
size_t LengthWithoutTrailingBlanks(std::string_view utf8);

}  // namespace platform::text
