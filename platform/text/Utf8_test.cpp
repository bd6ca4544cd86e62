/*
 * Checks the UTF-8 and UTF-16 converters, mostly from tables. The first table drives the
 * single-step decoder, the second drives whole-text conversion in both directions and into two
 * 16-bit unit types. The instantiations turn each table row into a test of its own, so a failure
 * names its row. Two plain tests add the code points at the borders between encoded lengths and
 * UTF-16 input with unpaired surrogates.
 */
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

namespace {

// The name becomes part of the test's name, so it must be unique within the table and hold only
// letters and digits.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<char32_t> first;
  // Where the index stands after one call that began at 0. Malformed rows expect 1 however many
  // bytes are bad: after C3 41 the next call starts at 41, so the valid "A" is not swallowed.
  size_t consumed;
};

const DecodeCase kCases[] = {
    {"Ascii", "A", U'A', 1},
    {"TwoBytes", "\xC3\xA9", U'\u00E9', 2},
    {"ThreeBytes", "\xE2\x82\xAC", U'\u20AC', 3},
    {"FourBytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
    {"Truncated", "\xE2\x82", std::nullopt, 1},
    {"BadContinuation", "\xC3\x41", std::nullopt, 1},
    {"Overlong", "\xC0\xAF", std::nullopt, 1},
    {"Surrogate", "\xED\xA0\x80", std::nullopt, 1},
    {"AboveUnicode", "\xF4\x90\x80\x80", std::nullopt, 1},
    {"StrayContinuation", "\x80", std::nullopt, 1},
};

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, YieldsCodePointAndMovesOn) {
  size_t i = 0;
  EXPECT_EQ(platform::text::NextCodePoint(GetParam().bytes, i), GetParam().first);
  EXPECT_EQ(i, GetParam().consumed);
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Decode, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, EncodingRoundTripsThroughDecoding) {
  // Both sides of each change in length: 7F/80 (one to two bytes), 7FF/800 (two to three),
  // FFFF/10000 (three to four), and the last code point. U+0000 shows that a zero byte is decoded
  // as a character and does not end the text.
  for (char32_t c : {U'\0', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000',
                     U'\U0010FFFF'}) {
    std::string bytes;
    platform::text::AppendUtf8(bytes, c);
    size_t i = 0;
    EXPECT_EQ(platform::text::NextCodePoint(bytes, i), c);
    EXPECT_EQ(i, bytes.size());
  }
}

// Whole texts both ways; the rows cover each short cut of the converters (ASCII, two-byte
// sequences, surrogate pairs) next to the malformed input that must not take it.
struct TextCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  bool roundTrips;  // false: utf8 is malformed and comes back with U+FFFD
};

// Malformed rows expect one U+FFFD for each rejected byte: the six bytes of the encoded surrogate
// pair give six. Literals such as "\xD0" "A" are split because a hex escape takes in every hex
// digit that follows, and would absorb the A.
const TextCase kTextCases[] = {
    {"Empty", "", u"", true},
    {"Mixed", "A\xC3\xA9\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80z", u"A\u00E9\u0416\u20AC\U0001F600z",
     true},
    {"PairsBackToBack", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", u"\U0001F600\U0010FFFF", true},
    {"OverlongTwoByteLead", "\xC1\xBF!", u"\uFFFD\uFFFD!", false},
    {"TwoByteLeadAtEnd", "ab\xD0", u"ab\uFFFD", false},
    {"TwoByteLeadThenAscii",
     "\xD0"
     "A",
     u"\uFFFDA", false},
    {"TruncatedThreeByteResynchronises",
     "\xE2\x82"
     "A",
     u"\uFFFD\uFFFDA", false},
    {"EncodedSurrogate", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
     false},
    {"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
};

class Utf8Text : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8Text, ConvertsToUtf16AndBack) {
  const TextCase& c = GetParam();
  EXPECT_EQ(platform::text::Utf8ToUtf16(c.utf8), c.utf16);
  // Malformed rows cannot come back: their U+FFFD would be encoded as EF BF BD, not as the
  // original bytes.
  if (c.roundTrips) {
    EXPECT_EQ(platform::text::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

// The same texts in another 16-bit unit type (as ODBC's SQLWCHAR), where malformed input is
// refused rather than replaced.
TEST_P(Utf8Text, RefusesMalformedTextInOtherUnitTypes) {
  using Units = std::basic_string<unsigned short>;
  const TextCase& c = GetParam();
  // Starts with three units of old content, so the comparison below also proves that a success
  // replaces it and a refusal leaves the string empty.
  Units wide(3, 0x41);
  const bool converted =
      platform::text::Utf8ToUtf16Into(c.utf8, wide, platform::text::Malformed::Refuse);
  EXPECT_EQ(converted, c.roundTrips);
  EXPECT_EQ(wide, c.roundTrips ? Units(c.utf16.begin(), c.utf16.end()) : Units());
  if (c.roundTrips) {
    EXPECT_EQ(platform::text::Utf16ToUtf8(wide.data(), wide.size()), c.utf8);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Text, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::u16string loneHighAtEnd = std::u16string(u"a") + char16_t(0xD83D);
  const std::u16string highThenAscii = std::u16string(1, char16_t(0xD83D)) + u"b";
  const std::u16string loneLow = std::u16string(1, char16_t(0xDE00)) + u"c";
  // A low surrogate before a high one is no pair, so each is replaced by itself.
  const std::u16string reversed = {char16_t(0xDE00), char16_t(0xD83D)};
  EXPECT_EQ(platform::text::Utf16ToUtf8(loneHighAtEnd), "a\xEF\xBF\xBD");
  EXPECT_EQ(platform::text::Utf16ToUtf8(highThenAscii),
            "\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(platform::text::Utf16ToUtf8(loneLow),
            "\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(platform::text::Utf16ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
