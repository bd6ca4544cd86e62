#include "foundation/util/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/errors/CGeneralException.h"

TEST(StringUtils, TrimKeepsTabsAndEmptiesBlankTexts) {
  EXPECT_EQ(TrimString(" \r\n\tab c\t\n "), "\tab c\t");
  EXPECT_EQ(TrimString(" \r\n "), "");
  EXPECT_EQ(TrimLeft("\n x "), "x ");
  EXPECT_EQ(TrimRight(" x \r"), " x");
  EXPECT_EQ(TrimLeftChars("0012300", "0"), "12300");
  EXPECT_EQ(TrimLeftChars("000", "0"), "");
  std::string text = "AbC\xC3\x89";
  EXPECT_EQ(ToLowerInPlace(text), "abc\xC3\x89");
}

TEST(StringUtils, SplitDropsEmptyPiecesAndJoinHonoursItsFlags) {
  std::vector<std::string> list{"stale"};
  SplitString("a,,b,", ",", list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  SplitString(";x;,y", ";,", list);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
  SplitString("", ",", list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(JoinStrings({" a ", "", "b"}, ",", "[", "]", true, true), "[a],[b]");
  EXPECT_EQ(JoinStrings({" a ", "", "b"}, ",", "", "", false, false), " a ,,b");
  EXPECT_EQ(SQLValueList({"a", "O'Hara", ""}), "'a','O''Hara',' '");
}

TEST(StringUtils, ReplaceAndFilter) {
  EXPECT_EQ(ReplaceAll("aXbX", "X", "XX"), "aXXbXX") << "a replacement is not searched again";
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
  EXPECT_EQ(ReplaceAllWide(u"Dear <Name>\\n", u"\\n", u"\n"), u"Dear <Name>\n");
  EXPECT_EQ(ReplaceChar("a.b.c", '.', '-'), "a-b-c");
  EXPECT_EQ(ReplaceCRLF("a\r\nb", ' '), "a  b");
  EXPECT_EQ(DigitsOnly("+44 (0)1234-56"), "440123456");
  std::string values;
  for (char c : std::string("/09:@AFG`afg")) values += std::to_string(HexDigitValue(c)) + " ";
  EXPECT_EQ(values, "-1 0 9 -1 -1 10 15 -1 -1 10 15 -1 ");
  EXPECT_EQ(GetNamedValue("DCS=00;UD=41", "UD"), "41");
  EXPECT_EQ(GetNamedValue("DCS=00;UD=41;X=1", "UD"), "41");
  EXPECT_EQ(GetNamedValue("UD=a;b=c", "UD", true), "a;b=c");
  EXPECT_EQ(GetNamedValue("DCS=00;UD=41", "PID"), "");
}

TEST(StringUtils, SpellControlCharsNamesOnlyTheLow32Bytes) {
  std::string all;
  for (int c = 0; c < 32; ++c) all += static_cast<char>(c);
  EXPECT_EQ(SpellControlChars(all),
            "<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL><BS><HT><LF><VT><FF><CR><SO><SI>"
            "<DLE><DC1><DC2><DC3><DC4><NAK><SYN><ETB><CAN><EM><SUB><ESC><FS><GS><RS><US>");
  EXPECT_EQ(SpellControlChars(std::string("a \x7F\x80\xFF", 5)), std::string("a \x7F\x80\xFF", 5));
}

TEST(StringUtils, NarrowAndWideConvertAsUtf8AndUtf16) {
  const std::string narrow =
      "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A e-acute euro grinning-face
  const std::u16string wide = u"A\u00E9\u20AC\U0001F600";
  EXPECT_EQ(NarrowToWide(narrow), wide);
  EXPECT_EQ(WideToNarrow(wide), narrow);
  EXPECT_EQ(NarrowToWide("a\xFF"
                         "b\xC3"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(WideToNarrow(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_FALSE(HasWideCharAbove255(u"caf\u00E9"));
  EXPECT_TRUE(HasWideCharAbove255(u"\u20AC"));
}

TEST(StringUtils, SqlAndUrlForms) {
  EXPECT_EQ(SQLStringLiteral("O'Hara"), "'O''Hara'");
  EXPECT_EQ(SQLStringLiteral(""), "' '");
  EXPECT_EQ(EscapeSQLQuotes("''"), "''''");
  EXPECT_EQ(URLEncode("a+b c&d%"), "a%252Bb%20c%2526d%2525");
  EXPECT_EQ(URLEncode("caf\xC3\xA9/~"), "caf%c3%a9%2f%7e");
}

TEST(StringUtils, ExtractEmailAddress) {
  struct Case {
    const char* text;
    const char* address;
    int position;
  };
  const Case cases[] = {
      {"To: <bob.smith@example.com>", "bob.smith@example.com", 26},
      {"Mail bob@example.com.", "bob@example.com", 20},
      {"@x a@ b@c", "b@c", 9},
      {"@@", "", -1},
      {"no address", "", -1},
  };
  for (const Case& c : cases) {
    int position = 0;
    EXPECT_EQ(ExtractEmailAddress(c.text, position), c.address) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
  const std::string two = "a@b.c, d@e.f";
  int position = 0;
  EXPECT_EQ(ExtractEmailAddress(two, position), "a@b.c");
  EXPECT_EQ(ExtractEmailAddress(two, position), "d@e.f");
  EXPECT_EQ(ExtractEmailAddress(two, position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(ExtractEmailAddress("x <me@host.org>"), "me@host.org");
}

TEST(StringUtils, SemiOctets) {
  EXPECT_EQ(SwapSemiOctets("12345"), "2143F5");
  EXPECT_EQ(SwapSemiOctets(""), "");
  EXPECT_EQ(SwapSemiOctets("1"), "F1");
  EXPECT_EQ(SemiOctetToDigits(0x21), "12");
  EXPECT_EQ(SemiOctetToDigits(0xF5), "5?");
}

TEST(StringUtils, LoadLibraryOnceLoadsOnceAndRetriesAfterFailure) {
  void* module = nullptr;
  try {
    LoadLibraryOnce("libvelumo-missing.so", module);
    FAIL() << "no exception";
  } catch (const CGeneralException& e) {
    EXPECT_EQ(e.GetDescription(),
              "Could not load libvelumo-missing.so, please install IE3 or higher");
    EXPECT_EQ(e.GetCode(), HRESULT_FROM_WIN32(126));
  }
  EXPECT_EQ(module, nullptr);
  void* loaded = LoadLibraryOnce("libm.so.6", module);
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(module, loaded);
  EXPECT_EQ(LoadLibraryOnce("libvelumo-missing.so", module), loaded)
      << "a set handle is answered as it is";
}

TEST(StringUtils, FormatLogTimestampIsLocalDayMonthYear) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLogTimestamp(1704164645), "02/01/24 03:04:05");  // 2024-01-02 03:04:05 UTC
  EXPECT_EQ(FormatLogTimestamp(946684799), "31/12/99 23:59:59");
}
