#include "platform/text/BlankText.h"

#include <gtest/gtest.h>

#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

// A text of no-break, em or ideographic spaces went out as a blank Unicode SMS.
struct BlankCase {
  const char* name;
  std::u16string text;
  bool blank;
};
const BlankCase kTexts[] = {
    {"Empty", u"", true},
    {"AsciiBlanksAndLineBreaks", u" \t\r\n\v\f", true},
    {"NoBreakSpaces", u"\u00A0\u00A0", true},
    {"EmAndEnSpaces", u"\u2003\u2002\u2009\u200A", true},
    {"IdeographicSpace", u"\u3000", true},
    {"NarrowNoBreakAndMathematicalSpaces", u"\u202F\u205F\u1680", true},
    {"LineAndParagraphSeparatorsAndNextLine", u"\u2028\u2029\u0085", true},
    {"ZeroWidthCharacters", u"\u200B\u200C\u200D\u2060\uFEFF\u00AD\u180E", true},
    {"OneLetter", u"\u00A0a\u3000", false},
    {"ADigit", u"7", false},
    {"AnEmoji", u"\U0001F600", false},
    {"PunctuationSpaceNeighbourIsADash", u"\u2010", false},
    {"Replacement", u"\uFFFD", false},
};
class BlankTexts : public testing::TestWithParam<BlankCase> {};
TEST_P(BlankTexts, InEitherForm) {
  const BlankCase& c = GetParam();
  EXPECT_EQ(IsBlankText(std::u16string_view(c.text)), c.blank);
  EXPECT_EQ(IsBlankText(std::string_view(Utf16ToUtf8(c.text))), c.blank);
}
INSTANTIATE_TEST_SUITE_P(Texts, BlankTexts, testing::ValuesIn(kTexts),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BlankText, MalformedUtf8IsNoBlank) {
  EXPECT_FALSE(IsBlankText(std::string_view("\xA0\xA0")));   // Latin-1 no-break spaces
  EXPECT_FALSE(IsBlankText(std::string_view(" \xE2\x80")));  // a cut sequence
}

TEST(BlankText, TrailingBlanks) {
  EXPECT_EQ(LengthWithoutTrailingBlanks(u"hi \u00A0\u3000\r\n"), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(u"\u00A0"), 0u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(u" a"), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::string_view("hi \u00A0\u3000\r\n")), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::string_view("caf\u00E9\u2003")), 5u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::string_view("a \xA0")), 3u);  // malformed stays
}

}  // namespace
}  // namespace platform::text
