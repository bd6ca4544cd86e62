#pragma once
// Whether a text shows nothing: every character of it is a blank. Blanks are the characters
// Unicode counts as white space (blank, tab, line breaks, no-break space, the em, en, thin and
// ideographic spaces and the others of the White_Space property) and the ones that take no
// room when shown (zero-width space, joiners, direction marks, word joiner, byte order mark,
// soft hyphen, the Mongolian vowel separator). An empty text is blank. A malformed UTF-8 sequence is no blank:
// it shows as a replacement character. Pure; any thread.

#include <string_view>

namespace platform::text {

bool IsBlankCodePoint(char32_t c);
bool IsBlankText(std::string_view utf8);
bool IsBlankText(std::u16string_view utf16);
// The length of the text without the blanks at its end.
size_t LengthWithoutTrailingBlanks(std::u16string_view utf16);
size_t LengthWithoutTrailingBlanks(std::string_view utf8);

}  // namespace platform::text
