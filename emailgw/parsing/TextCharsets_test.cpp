// Every letter of a mail's text, whatever its charset, by either parser (the own parser reads the
// mails too costly for the library). Python's email package (policy default, get_content) is
// named where it reads otherwise: it shows U+FFFD for every byte that does not fit the declared
// charset, where mail programs read a mislabelled text in a fallback charset.
#include <gtest/gtest.h>

#include <string>

#include "emailgw/parsing/CEmailFieldExtractor.h"

namespace {

using Parsers = CEmailFieldExtractor::Parsers;

std::string Mail(const std::string& type, const std::string& encoding, const std::string& body) {
  return "From: jo@sender.example\r\nTo: 447700900001@gw.example\r\nSubject: s\r\n"
         "MIME-Version: 1.0\r\nContent-Type: " +
         type + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body + "\r\n";
}

struct CharsetCase {
  const char* name;
  std::string mail;
  std::string text;
};

const std::string kNulText("before nul\0after nul words", 26);

const CharsetCase kCases[] = {
    // A NUL cut the text ("before nul"); Python keeps it, and the rest. It shows nothing and
    // neither the bus nor a database text carries one: dropped, its neighbours kept.
    {"NulIn8Bit", Mail("text/plain; charset=utf-8", "8bit", kNulText), "before nulafter nul words"},
    {"NulInBase64",
     Mail("text/plain; charset=utf-8", "base64", "YmVmb3JlIG51bABhZnRlciBudWwgd29yZHM="),
     "before nulafter nul words"},
    {"NulInHtml", Mail("text/html; charset=utf-8", "8bit", "<p>" + kNulText + "</p>"),
     "before nulafter nul words"},
    // Mislabelled texts ("Drachenkpfe und Gre", "before caf after"): read in the fallback
    // charset the whole text is valid in (Python: U+FFFD for each 8-bit byte).
    {"Latin1LabelledUsAscii",
     Mail("text/plain; charset=us-ascii", "8bit",
          "Drachenk\xF6pfe und Gr\xFC\xDF"
          "e"),
     "Drachenk\xC3\xB6pfe und Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"Utf8LabelledUsAscii",
     Mail("text/plain; charset=us-ascii", "8bit",
          "Drachenk\xC3\xB6pfe und Gr\xC3\xBC\xC3\x9F"
          "e"),
     "Drachenk\xC3\xB6pfe und Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"Latin1LabelledUtf8", Mail("text/plain; charset=utf-8", "8bit", "before caf\xE9 after"),
     "before caf\xC3\xA9 after"},
    {"Windows1252LabelledUtf8InQuotedPrintable",
     Mail("text/plain; charset=utf-8", "quoted-printable", "5 =80 =93 caf=E9"),
     "5 \xE2\x82\xAC \xE2\x80\x9C caf\xC3\xA9"},
    // A UTF-8 text with one stray byte is UTF-8: that byte alone is U+FFFD (as Python).
    {"StrayByteInUtf8",
     Mail("text/plain; charset=utf-8", "8bit",
          "Gr\xC3\xBC\xC3\x9F"
          "e caf\xE9"),
     "Gr\xC3\xBC\xC3\x9F"
     "e caf\xEF\xBF\xBD"},
    // UTF-7 as RFC 2152 reads it; a '+' that starts no shift sequence ("mid 2", "C" and CJK) is
    // no UTF-7: the text is read as UTF-8 (Python: "mid 2\uFFFD4 end words", "C\uFFFDrocks").
    {"Utf7", Mail("text/plain; charset=utf-7", "7bit", "Hi Mom -+Jjo--! caf+AOk- a+-b ~/x"),
     "Hi Mom -\xE2\x98\xBA-! caf\xC3\xA9 a+b ~/x"},
    {"Utf7PlusInArithmetic", Mail("text/plain; charset=utf-7", "7bit", "mid 2+2=4 end words"),
     "mid 2+2=4 end words"},
    {"Utf7PlusAfterPlus", Mail("text/plain; charset=utf-7", "7bit", "C++ rocks"), "C++ rocks"},
    // A charset no one knows (Python: LookupError) is read by the fallbacks.
    {"UnknownCharset",
     Mail("text/plain; charset=x-nonesuch", "8bit",
          "Gr\xC3\xBC\xC3\x9F"
          "e"),
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"Koi8r", Mail("text/plain; charset=koi8-r", "8bit", "\xF0\xD2\xC9\xD7\xC5\xD4"),
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"MislabelledHtml",
     Mail("text/html; charset=us-ascii", "8bit",
          "<p>Gr\xFC\xDF"
          "e</p>"),
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"MultipartPartOfItsOwnCharset",
     "From: jo@sender.example\r\nSubject: s\r\nContent-Type: multipart/alternative; boundary=b\r\n"
     "\r\n--b\r\nContent-Type: text/plain; charset=iso-8859-2\r\n\r\n\xB1\xE6\r\n--b--\r\n",
     "\xC4\x85\xC4\x87"},
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class TextCharsets : public testing::TestWithParam<CharsetCase> {};

TEST_P(TextCharsets, EveryLetterIsKeptByEitherParser) {
  for (Parsers parsers : {Parsers::kLibraryThenInternal, Parsers::kInternalOnly}) {
    SCOPED_TRACE(parsers == Parsers::kInternalOnly ? "own parser" : "library");
    const CEmailFieldExtractor email(GetParam().mail, nullptr, parsers);
    std::string text = email.GetTextBody();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, GetParam().text);
  }
}
INSTANTIATE_TEST_SUITE_P(Mails, TextCharsets, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Subject of encoded words too costly for the library was kept as written by the own parser,
// and the number reader took the words' digits: it is decoded as the library decodes it.
TEST(TextCharsets, OwnParserDecodesASubjectOfEncodedWords) {
  std::string subject = "To:07700900001 ";
  std::string decoded = subject;
  while (subject.size() < 400 * 1024) {
    subject += "=?utf-8?q?w=C3=B6rd?= =?iso-8859-1?q?w=F6rd?= ";
    decoded += "w\xC3\xB6rdw\xC3\xB6rd";
  }
  const CEmailFieldExtractor email(
      "From: jo@sender.example\r\nTo: gw@gw.example\r\nSubject: " + subject + "\r\n\r\ntext\r\n",
      nullptr);
  EXPECT_EQ(email.GetSubject(), decoded);
  EXPECT_EQ(email.GetTextBody(), "text\r\n");
}

}  // namespace
