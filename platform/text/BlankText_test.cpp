#include "platform/text/BlankText.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "platform/text/Utf8.h"

namespace platform::text {
namespace {

// A text of no-break, em or ideographic spaces went out as a blank Unicode SMS; so did one of
// bidi controls, Hangul fillers, variation selectors or tag characters.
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
    {"DefaultIgnorables",
     u"\u034F\u061C\u115F\u1160\u17B4\u17B5\u180B\u180C\u180D\u180F\u202A\u202B\u202C\u202D"
     u"\u202E\u2061\u2062\u2063\u2064\u2066\u2067\u2068\u2069\u206A\u206B\u206C\u206D\u206E"
     u"\u206F\u3164\uFE00\uFE0F\uFFA0\U0001BCA0\U0001D173\U000E0001\U000E0020\U000E007F",
     true},
    {"BidiMarksAroundASpace", u"\u202E \u202C", true},
    {"OneLetter", u"\u00A0a\u3000", false},
    {"ADigit", u"7", false},
    {"AnEmoji", u"\U0001F600", false},
    {"PunctuationSpaceNeighbourIsADash", u"\u2010", false},
    {"Replacement", u"\uFFFD", false},
    {"UnpairedSurrogates", std::u16string{0xDB40, 0x0020, 0xDC01}, false},
};
class BlankTexts : public testing::TestWithParam<BlankCase> {};
TEST_P(BlankTexts, InEitherForm) {
  const BlankCase& c = GetParam();
  EXPECT_EQ(IsBlankText(std::u16string_view(c.text)), c.blank);
  EXPECT_EQ(IsBlankText(std::string_view(Utf16ToUtf8(c.text))), c.blank);
}
INSTANTIATE_TEST_SUITE_P(Texts, BlankTexts, testing::ValuesIn(kTexts),
                         [](const auto& i) { return std::string(i.param.name); });

// Every code point, in both encodings, alone and after a letter: a blank exactly when ICU gives
// it White_Space or Default_Ignorable_Code_Point.
TEST(BlankText, EveryCodePointAsIcuSaysInEitherForm) {
  size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character; an unpaired one is tested above
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) ||
                     u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    std::string utf8 = "a";
    AppendUtf8(utf8, c);
    const std::u16string utf16 = Utf8ToUtf16(utf8);
    const bool agrees =
        IsBlankText(std::string_view(utf8).substr(1)) == icu &&
        IsBlankText(std::u16string_view(utf16).substr(1)) == icu &&
        LengthWithoutTrailingBlanks(std::string_view(utf8)) == (icu ? 1 : utf8.size()) &&
        LengthWithoutTrailingBlanks(std::u16string_view(utf16)) == (icu ? 1 : utf16.size()) &&
        IsWhiteSpaceCodePoint(c) == (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0);
    if (!agrees && ++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(BlankText, MalformedUtf8IsNoBlank) {
  EXPECT_FALSE(IsBlankText(std::string_view("\xA0\xA0")));   // Latin-1 no-break spaces
  EXPECT_FALSE(IsBlankText(std::string_view(" \xE2\x80")));  // a cut sequence
}

TEST(BlankText, TrailingBlanks) {
  EXPECT_EQ(LengthWithoutTrailingBlanks(u"hi \u00A0\u3000\r\n"), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(u"\u00A0"), 0u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(u" a"), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(u"hi\U000E0020\u202C"), 2u);
  // An unpaired surrogate shows U+FFFD and stays.
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::u16string_view(u"a\xDC20 ")), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::u16string{u'a', 0xDB40, u' '}), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::string_view("hi \u00A0\u3000\r\n")), 2u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::string_view("caf\u00E9\u2003")), 5u);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::string_view("a \xA0")), 3u);  // malformed stays
}

// What continues an emoji at the end of a text is part of it, not a blank to trim: "I
// \u2764\uFE0F" lost its U+FE0F and a flag its tags. A joiner at the end joins nothing; a
// selector after a letter or a blank continues nothing.
struct EmojiEndCase {
  const char* name;
  std::u16string text;
  size_t kept;  // UTF-16 units
};
const EmojiEndCase kEmojiEnds[] = {
    {"PresentationSelector", u"I \u2764\uFE0F \u200B", 4},
    {"Keycap", u"1\uFE0F\u20E3\u00A0", 3},
    {"TagSequenceFlag", u"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F ",
     14},
    {"SelectorAfterASkinTone", u"\U0001F44D\U0001F3FD\uFE0F", 5},
    {"JoinerAtTheEnd", u"\U0001F469\u200D", 2},
    {"SelectorAfterTheJoiner", u"\U0001F469\u200D\uFE0F", 2},
    {"SelectorAfterALetter", u"a\uFE0F", 1},
    {"SelectorAfterABlank", u"\U0001F600 \uFE0F", 2},
    {"TagsAfterPadding", u"\U0001F3F4\u200B\U000E0067\U000E007F", 2},
};
class TrailingEmoji : public testing::TestWithParam<EmojiEndCase> {};
TEST_P(TrailingEmoji, StaysInEitherForm) {
  const std::u16string& text = GetParam().text;
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::u16string_view(text)), GetParam().kept);
  const std::string utf8 = Utf16ToUtf8(text);
  EXPECT_EQ(LengthWithoutTrailingBlanks(std::string_view(utf8)),
            Utf16ToUtf8(text.substr(0, GetParam().kept)).size());
}
INSTANTIATE_TEST_SUITE_P(Texts, TrailingEmoji, testing::ValuesIn(kEmojiEnds),
                         [](const auto& i) { return std::string(i.param.name); });

// A text of emoji components alone shows nothing.
TEST(BlankText, EmojiComponentsAloneAreBlank) {
  EXPECT_TRUE(IsBlankText(u"\uFE0F\u200D\U000E0067\U000E007F"));
  EXPECT_TRUE(IsBlankText(std::string_view("\uFE0F\u200D\U000E0067\U000E007F")));
}

}  // namespace
}  // namespace platform::text
