#include "foundation/payload/MessagePayload.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
  const char* name;
  const char* userData;
  const char* header;
  int32_t dcs;
  const char* payload;
};
const FormatCase kFormatCases[] = {
    {"TextIsPlain", "Hello", "", 0, "Hello"},
    {"DataMessage", "0102", "050003A70201", 4, "DCS=04;UDH=050003A70201;UD=0102"},
    {"EmptyHeaderAndData", "", "", 245, "DCS=F5;UDH=;UD="},
    {"HeaderWithoutScheme", "41", "0500", 0, "DCS=00;UDH=0500;UD=41"},
    {"SemicolonInData", "a;b;UDH=x", "", 8, "DCS=08;UDH=;UD=a;b;UDH=x"},
};
class PayloadFormat : public testing::TestWithParam<FormatCase> {};
TEST_P(PayloadFormat, EncodesAndDecodes) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatMessageData(c.userData, c.header, c.dcs), c.payload);
  std::string userData = "junk", header = "junk";
  int32_t dcs = 0;
  ParseMessageData(c.payload, userData, header, dcs);
  if (std::string(c.userData).empty() && std::string(c.header).empty()) {
    // Both empty: the whole text is taken as the user data (plain form recognised).
    EXPECT_EQ(userData, c.payload);
  } else {
    EXPECT_EQ(userData, c.userData);
  }
  EXPECT_EQ(header, c.header);
  EXPECT_EQ(dcs, c.dcs);
}
INSTANTIATE_TEST_SUITE_P(Forms, PayloadFormat, testing::ValuesIn(kFormatCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct ParseCase {
  const char* name;
  const char* payload;
  int32_t initialDcs;
  const char* userData;
  const char* header;
  int32_t dcs;
};
const ParseCase kParseCases[] = {
    {"PlainKeepsCallersScheme", "Hello", 0, "Hello", "", 0},
    {"PlainKeepsOtherScheme", "Hello", 7, "Hello", "", 7},
    // A text with a name inside was read as the structured form and cut at "UD=".
    {"PlainTextWithUdStaysWhole", "Price: 5 EUR; PROUD=yes", 0, "Price: 5 EUR; PROUD=yes", "", 0},
    {"PlainTextWithAllNamesStaysWhole", "x;DCS=08;UDH=05;UD=41", 3, "x;DCS=08;UDH=05;UD=41", "", 3},
    {"NameWithoutEqualsIsPlain", "UDH 05", 0, "UDH 05", "", 0},
    {"StartsWithHeader", "UDH=0500;UD=41", 0, "41", "0500", 0},
    {"StartsWithUserData", "UD=a;b", 0, "a;b", "", 0},
    {"NamesInUserDataSteerNothing", "UD=hi DCS=08;UDH=05", 0, "hi DCS=08;UDH=05", "", 0},
    {"SchemeWithoutHexDigitKept", "DCS=zz;UDH=01;UD=02", 3, "02", "01", 3},
    {"LowerCaseScheme", "DCS=f5;UDH=;UD=AB", 0, "AB", "", 245},
    {"SchemeReadToFirstNonHex", "DCS=1x;UDH=;UD=AB", 0, "AB", "", 1},
};
class PayloadParse : public testing::TestWithParam<ParseCase> {};
TEST_P(PayloadParse, TakesTheTextApart) {
  const ParseCase& c = GetParam();
  std::string userData, header;
  int32_t dcs = c.initialDcs;
  ParseMessageData(c.payload, userData, header, dcs);
  EXPECT_EQ(userData, c.userData);
  EXPECT_EQ(header, c.header);
  EXPECT_EQ(dcs, c.dcs);
}
INSTANTIATE_TEST_SUITE_P(Texts, PayloadParse, testing::ValuesIn(kParseCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(UnicodeForm, FourUpperCaseDigitsPerUnit) {
  EXPECT_EQ(UnicodeToHex(u"AB"), "00410042");
  EXPECT_EQ(UnicodeToHex(u"\u00fc\u20ac"), "00FC20AC");
  EXPECT_EQ(UnicodeToHex(u"\U0001F600"), "D83DDE00");  // a surrogate pair: eight digits
  EXPECT_EQ(UnicodeToHex(u""), "");
}

TEST(UnicodeForm, DecodesAsPercentXReadsEachGroup) {
  EXPECT_EQ(HexToUnicode("00410042"), u"AB");
  EXPECT_EQ(HexToUnicode("0041004"), u"A");  // a short trailing group is dropped
  EXPECT_EQ(HexToUnicode("00fcD83DDE00"), u"\u00fc\U0001F600");
  EXPECT_EQ(HexToUnicode(" 41Azz41"), std::u16string(u"\u041A") + char16_t{0});
  const std::u16string all = u"Grüße \u20ac \U0001F600";
  EXPECT_EQ(HexToUnicode(UnicodeToHex(all)), all);
}

}  // namespace
