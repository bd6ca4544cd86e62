#pragma once
// A text as a reader of numbers and keywords takes it, by Unicode's properties as ICU gives
// them: every blank (White_Space: tab, line breaks, no-break, narrow and ideographic spaces) as
// ' ', every decimal digit of any script (General_Category Nd: fullwidth, Arabic-Indic,
// Devanagari digits) as its ASCII digit, every dash (Dash: hyphen, en dash, minus sign) as '-',
// the fullwidth forms of ASCII characters (decomposition <wide>: "＋", "（") as those, and the
// characters that show nothing (Default_Ignorable_Code_Point: zero-width space, direction
// marks, soft hyphen) left out. Everything else, malformed bytes included, stays as it is, so
// that letters and words read as written. Pure; any thread.

#include <string>
#include <string_view>

namespace platform::text {

std::string AsciiReading(std::string_view utf8);

}  // namespace platform::text
