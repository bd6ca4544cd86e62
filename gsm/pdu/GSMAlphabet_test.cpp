#include "gsm/pdu/GSMAlphabet.h"

#include <gtest/gtest.h>

namespace {

// Codes of the GSM 7-bit default alphabet and its extension table, by hand from the table.
struct AlphabetCase {
  const char* name;
  const char* text;
  std::string codes;
};

const AlphabetCase kCases[] = {
    {"AtDollarAndPound", "@$\u00A3", std::string("\x00\x02\x01", 3)},
    {"AccentedLetters", "\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\u00C4\u00F6\u00E0",
     "\x04\x05\x06\x07\x08\x09\x5B\x7C\x7F"},
    {"GreekCapitals", "\u0394\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E",
     "\x10\x12\x13\x14\x15\x16\x17\x18\x19\x1A"},
    {"InvertedMarksAndSection", "\u00A1\u00BF\u00A7\u00A4", "\x40\x60\x5F\x24"},
    {"ExtensionTable", "\f^{}\\[~]|\u20AC",
     "\x1B\x0A\x1B\x14\x1B\x28\x1B\x29\x1B\x2F\x1B\x3C\x1B\x3D\x1B\x3E\x1B\x40\x1B\x65"},
    {"PlainAscii", "Hello, 1+1=2?\r\n", "Hello, 1+1=2?\r\n"},
};

class GSMAlphabet : public testing::TestWithParam<AlphabetCase> {};

TEST_P(GSMAlphabet, ConvertsBothWays) {
  EXPECT_EQ(TextToGSMAlphabet(GetParam().text), GetParam().codes);
  EXPECT_EQ(GSMAlphabetToText(GetParam().codes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, GSMAlphabet, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(GSMAlphabetEdges, CharactersOutsideTheAlphabetBecomeQuestionMarks) {
  // Cyrillic, an emoji and a broken UTF-8 sequence have no GSM code.
  EXPECT_EQ(TextToGSMAlphabet("a\u0416b\U0001F600c\xC3"), "a?b?c?");
  EXPECT_EQ(TextToGSMAlphabet("\u00E7"), "\x09");  // small c cedilla shares the capital's code
}

TEST(GSMAlphabetEdges, EscapesWithoutAnExtensionEntry) {
  // Escape + A: the main-table character; two escapes: a blank; a trailing escape: nothing.
  EXPECT_EQ(GSMAlphabetToText("\x1B"
                              "A"),
            "A");
  EXPECT_EQ(GSMAlphabetToText("x\x1B\x1B"
                              "y"),
            "x y");
  EXPECT_EQ(GSMAlphabetToText("z\x1B"), "z");
  EXPECT_EQ(GSMAlphabetToText("\x80"), "\uFFFD");
}

}  // namespace
