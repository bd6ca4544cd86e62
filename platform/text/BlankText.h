#pragma once
// Whether a text shows nothing: every character of it is a blank. Blanks are what Unicode (as
// ICU reads it) counts as White_Space (blank, tab, line breaks, no-break and the other spaces)
// or as Default_Ignorable_Code_Point (characters that take no room when shown: zero-width
// space, joiners, direction and bidi controls, word joiner, byte order mark, soft hyphen,
// variation selectors, Hangul fillers, tag characters and the code points kept for more of
// them). An empty text is blank. A malformed UTF-8 sequence or an unpaired UTF-16 surrogate is
// no blank: it shows as a replacement character. Some blanks belong to an emoji sequence
// (Unicode's UTS #51: the joiner of a ZWJ sequence, the emoji variation selector, a flag's tag
// characters): a text of them alone is still blank, but where they continue an emoji they are
// part of it, not blanks to trim. Pure; any thread.

#include <cstddef>
#include <string_view>

namespace platform::text {

bool IsBlankCodePoint(char32_t c);
// White_Space alone: the blanks that take room.
bool IsWhiteSpaceCodePoint(char32_t c);
constexpr char32_t kZeroWidthJoiner = 0x200D;
// Whether c is a blank (Default_Ignorable_Code_Point) that continues an emoji sequence after
// previous, by ICU's properties: c is an emoji component (the joiner, U+FE0F, a tag character)
// and previous a pictograph (Extended_Pictographic) or an emoji component other than the joiner
// (a keycap's digit, a skin tone, a regional indicator, U+FE0F, a tag). A joiner (U+200D)
// continues one only where a pictograph follows it (IsExtendedPictographic).
bool ContinuesEmojiSequence(char32_t previous, char32_t c);
bool IsExtendedPictographic(char32_t c);
bool IsBlankText(std::string_view utf8);
bool IsBlankText(std::u16string_view utf16);
// The length of the text without the blanks at its end; the blanks that continue an emoji
// sequence at its end ("\u2764\uFE0F", a flag's tags) stay.
size_t LengthWithoutTrailingBlanks(std::u16string_view utf16);
size_t LengthWithoutTrailingBlanks(std::string_view utf8);

}  // namespace platform::text
