#include "emailgw/processor/BoundedSmsText.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace {

// The text in pieces of at most `units` units, never parting a surrogate pair.
std::vector<std::u16string_view> Pieces(std::u16string_view text, size_t units) {
  std::vector<std::u16string_view> pieces;
  while (!text.empty()) {
    size_t n = std::min(units, text.size());
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) ++n;
    pieces.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return pieces;
}

struct BoundCase {
  const char* name;
  std::u16string text;
  std::u16string kept;  // at most 10 bytes of UTF-8, taken as UTF-8
  bool needsUnicode;
};
const BoundCase kCases[] = {
    {"Fits", u"hello", u"hello", false},
    {"Empty", u"", u"", false},
    {"ExactlyTheBound", u"\u20AC\u20AC\u20ACa", u"\u20AC\u20AC\u20ACa", false},
    {"AsciiCut", u"abcdefghijklmnop", u"abcdefghij", false},
    {"TwoByteCharacterNotParted", u"aaaaaaaaa\u00E9", u"aaaaaaaaa", false},
    {"PairNotParted", u"aaaaaaaa\U0001F600", u"aaaaaaaa", true},
    {"ThreeByteCharacters", u"\u03A9\u4E2D\u4E2D\u4E2Dz", u"\u03A9\u4E2D\u4E2D", true},
    // Decided on the whole text, beyond what is kept.
    {"UnicodeBeyondTheBound", u"aaaaaaaaaaaa\u4E2D", u"aaaaaaaaaa", true},
    {"BlanksThenAWord", u"\u00A0\u00A0\u00A0\u00A0\u00A0\u00A0x", u"\u00A0\u00A0\u00A0\u00A0\u00A0",
     true},
    {"OnlyBlanks", u"\u3000\u3000\u3000\u3000 \t\r\n", u"\u3000\u3000\u3000", true},
    // Kept as U+FFFD, counted as its three bytes.
    {"UnpairedSurrogate", u"ab\xD800" u"cd", u"ab\xFFFD" u"cd", true},
};
class BoundedSmsTextCases : public testing::TestWithParam<BoundCase> {};
TEST_P(BoundedSmsTextCases, KeepsTheStartAndMeasuresTheWhole) {
  const BoundCase& c = GetParam();
  for (size_t units : {size_t{1}, size_t{3}, size_t{100}}) {
    SCOPED_TRACE(units);
    BoundedSmsText text(10);
    for (std::u16string_view piece : Pieces(c.text, units)) text.Append(piece);
    EXPECT_EQ(text.Utf8Bytes(), platform::text::Utf16ToUtf8(c.text).size());
    EXPECT_EQ(text.Utf16Units(), c.text.size());
    EXPECT_EQ(text.IsBlank(), platform::text::IsBlankText(std::u16string_view(c.text)));
    EXPECT_EQ(text.NeedsUnicode(), c.needsUnicode);
    EXPECT_EQ(text.Take(), platform::text::Utf16ToUtf8(c.kept));
  }
}

// A piece longer than what is converted at a time keeps its pairs whole where it is parted.
TEST(BoundedSmsText, LongPiecesKeepTheirPairs) {
  for (size_t before : {size_t{4094}, size_t{4095}, size_t{4096}}) {
    SCOPED_TRACE(before);
    const std::u16string whole =
        std::u16string(before, u'a') + u"\U0001F600" + std::u16string(9000, u'\u00E9');
    BoundedSmsText text(100000);
    text.Append(whole);
    EXPECT_EQ(text.Utf8Bytes(), before + 4 + 18000);
    EXPECT_EQ(text.Take(), platform::text::Utf16ToUtf8(whole));
  }
}
INSTANTIATE_TEST_SUITE_P(Texts, BoundedSmsTextCases, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// The GSM alphabet by character: the Greek capitals have no Windows-1252 form and count as
// outside; the euro sign and the extension characters are inside.
TEST(BoundedSmsText, GsmAlphabetDecidesUnicode) {
  const std::u16string inside =
      u"@\u00A3$\u00A5\u00E8\u00C7\n\r\u00C5_!\"#\u00A4%&'()*+,-./09:;<=>?"
      u"\u00A1AZ\u00C4\u00D6\u00D1\u00DC\u00A7\u00BFaz\u00E4\u00F6\u00F1"
      u"\u00FC\u00E0\f^{}\\[~]|\u20AC";
  for (char16_t c : inside) {
    BoundedSmsText text(100);
    text.Append(std::u16string(1, c));
    EXPECT_FALSE(text.NeedsUnicode()) << static_cast<int>(c);
  }
  for (char16_t c : std::u16string(u"\u0394\u03A9\u00A2`\u00E1\t\u0100\u2019")) {
    BoundedSmsText text(100);
    text.Append(std::u16string(1, c));
    EXPECT_TRUE(text.NeedsUnicode()) << static_cast<int>(c);
  }
}

}  // namespace
