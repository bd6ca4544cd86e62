#include "platform/mail/MimeMessage.h"

#include <gtest/gtest.h>

#include "platform/mail/testing/HeaderForms.h"

namespace {

using platform::mail::BuildMessage;
using platform::mail::EncodeBody;
using platform::mail::EncodedBody;
using platform::mail::MailboxHeader;
using platform::mail::OutgoingMail;
using platform::mail::UnstructuredHeader;
namespace testing_forms = platform::mail::testing;

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

const TextCase kHeaderCases[] = {
    {"AsciiUnchanged", "Velumo System Failure", "Subject: Velumo System Failure"},
    {"Empty", "", "Subject: "},
    {"LineBreaksBecomeBlanks", "Alert\r\nBcc: x@evil.test", "Subject: Alert  Bcc: x@evil.test"},
    {"NonAsciiEncoded", "Grüße €", "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_=E2=82=AC?="},
    // Only the words that need it are encoded; the blank before a plain word stays.
    {"PlainWordsStayPlain", "Störung: Gerät 2",
     "Subject: =?UTF-8?Q?St=C3=B6rung=3A_Ger=C3=A4t?= 2"},
    {"EncodedWordLookalikeEncoded", "=?x?q?y?=", "Subject: =?UTF-8?Q?=3D=3Fx=3Fq=3Fy=3F=3D?="},
    {"FoldedAtBlanks", "0123456789 0123456789 0123456789 0123456789 0123456789 0123456789 0123",
     "Subject: 0123456789 0123456789 0123456789 0123456789 0123456789 0123456789\r\n 0123"},
    // Regression: a URL of a thousand characters went out as one line, which a relay that
    // keeps to 998 octets refused (554): a word no line can hold goes as encoded-words.
    {"WordLongerThanALine", "See " + std::string(80, 'x'),
     "Subject: See\r\n =?UTF-8?Q?" + std::string(63, 'x') + "?=\r\n =?UTF-8?Q?" +
         std::string(17, 'x') + "?="},
};
class HeaderText : public testing::TestWithParam<TextCase> {};
TEST_P(HeaderText, Encodes) {
  EXPECT_EQ(UnstructuredHeader("Subject", GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Cases, HeaderText, testing::ValuesIn(kHeaderCases),
                         [](const auto& i) { return std::string(i.param.name); });

const TextCase kMailboxCases[] = {
    {"BareAddress", "ops@velumo.test", "From: ops@velumo.test"},
    {"AngleAddress", " <ops@velumo.test> ", "From: <ops@velumo.test>"},
    {"AsciiName", "Velumo Alerts <alerts@velumo.test>", "From: Velumo Alerts <alerts@velumo.test>"},
    {"NameWithComma", "Smith, John <js@x.test>", "From: \"Smith, John\" <js@x.test>"},
    {"NonAsciiName", "Jürgen <j@x.test>", "From: =?UTF-8?Q?J=C3=BCrgen?= <j@x.test>"},
    // Regression: the quoted pairs of a quoted name were escaped a second time.
    {"QuotedNameWithQuotedPairs", "\"Jo \\\"JJ\\\" \\\\ S\" <j@x.test>",
     "From: \"Jo \\\"JJ\\\" \\\\ S\" <j@x.test>"},
    {"InjectedHeader", "Evil\r\nBcc: x@y.test <a@b.test>",
     "From: \"Evil  Bcc: x@y.test\" <a@b.test>"},
    {"NoAddress", "Ops Team", "From: Ops Team"},
    // Regression: an address with a quoted local part was written as a display name.
    {"QuotedLocalPart", "\"System Administrator\"@example.com",
     "From: \"System Administrator\"@example.com"},
    {"NamedQuotedLocalPart", "\"Jo\" <\"a>b\"@x.test>", "From: Jo <\"a>b\"@x.test>"},
    // Regression: a display name of a thousand characters went out on one line, which a relay
    // that keeps to 998 octets refused (554). One that a line cannot hold goes as
    // encoded-words (a folded name would be read with its line break).
    {"NameLongerThanALine", std::string(50, 'A') + "," + std::string(30, 'B') + " <j@x.test>",
     "From:\r\n =?UTF-8?Q?" + std::string(50, 'A') + "=2C" + std::string(10, 'B') +
         "?=\r\n =?UTF-8?Q?" + std::string(20, 'B') + "?= <j@x.test>"},
};
class Mailbox : public testing::TestWithParam<TextCase> {};
TEST_P(Mailbox, Encodes) { EXPECT_EQ(MailboxHeader("From", {GetParam().in}), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, Mailbox, testing::ValuesIn(kMailboxCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(HeaderText, LongTextSplitsIntoWordsOfWholeCharacters) {
  std::string subject = "x";
  for (int i = 0; i < 30; ++i) subject += "€";  // 9 encoded characters each
  // At most 75 characters a word: "x" and 6, then 7, 7, 7 and 3 of 30.
  const std::string seven = "=E2=82=AC=E2=82=AC=E2=82=AC=E2=82=AC=E2=82=AC=E2=82=AC=E2=82=AC";
  EXPECT_EQ(UnstructuredHeader("Subject", subject),
            "Subject: =?UTF-8?Q?x" + seven.substr(9) + "?=\r\n =?UTF-8?Q?" + seven +
                "?=\r\n =?UTF-8?Q?" + seven + "?=\r\n =?UTF-8?Q?" + seven + "?=\r\n =?UTF-8?Q?" +
                seven.substr(0, 27) + "?=");
}

TEST(MailboxHeader, ManyMailboxesFoldBetweenThem) {
  EXPECT_EQ(MailboxHeader("To", {"Ops Team <ops@velumo.test>", "", "nobody",
                                 "Jürgen Groß <jg@velumo.test>", "al@velumo.test"}),
            "To: Ops Team <ops@velumo.test>, nobody, =?UTF-8?Q?J=C3=BCrgen_Gro=C3=9F?=\r\n"
            " <jg@velumo.test>, al@velumo.test");
}

struct BodyCase {
  const char* name;
  const char* in;
  const char* encoding;
  const char* out;
};
const BodyCase kBodyCases[] = {
    {"AsciiLineEndsBecomeCrlf", "a\nb\r\nc\rd", "7bit", "a\r\nb\r\nc\r\nd\r\n"},
    {"LatinQuotedPrintable", "Grüße = 1 \nok", "quoted-printable",
     "Gr=C3=BC=C3=9Fe =3D 1=20\r\nok\r\n"},
    {"CyrillicBase64", "Привет", "base64", "0J/RgNC40LLQtdGCDQo=\r\n"},
    {"Empty", "", "7bit", ""},
};
class Body : public testing::TestWithParam<BodyCase> {};
TEST_P(Body, Encodes) {
  EncodedBody b = EncodeBody(GetParam().in);
  EXPECT_EQ(b.transferEncoding, GetParam().encoding);
  EXPECT_EQ(b.text, GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Cases, Body, testing::ValuesIn(kBodyCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Body, QuotedPrintableLinesStayWithin76) {
  std::string line;
  for (int i = 0; i < 40; ++i) line += "ü";  // 80 bytes, 240 encoded characters
  EncodedBody b = EncodeBody(line);
  ASSERT_EQ(b.transferEncoding, "base64");
  b = EncodeBody(line + std::string(200, 'a'));
  ASSERT_EQ(b.transferEncoding, "quoted-printable");
  size_t start = 0, end;
  std::string joined;
  while ((end = b.text.find("\r\n", start)) != std::string::npos) {
    std::string piece = b.text.substr(start, end - start);
    EXPECT_LE(piece.size(), 76u);
    joined += piece.ends_with("=") ? piece.substr(0, piece.size() - 1) : piece;
    start = end + 2;
  }
  EXPECT_EQ(joined.substr(0, 12), "=C3=BC=C3=BC");
  EXPECT_EQ(joined.size(), 40u * 6 + 200);
}

TEST(BuildMessage, WritesHeadersAndBody) {
  OutgoingMail mail{"Velumo <alerts@velumo.test>",
                    {"ops@velumo.test", "", "Jürgen <j@velumo.test>"},
                    "Störung",
                    "Zeile 1\n.\nEnde"};
  EXPECT_EQ(BuildMessage(mail, 1797238538, "id1@host"),
            "Date: Mon, 14 Dec 2026 08:55:38 +0000\r\n"
            "From: Velumo <alerts@velumo.test>\r\n"
            "To: ops@velumo.test, =?UTF-8?Q?J=C3=BCrgen?= <j@velumo.test>\r\n"
            "Subject: =?UTF-8?Q?St=C3=B6rung?=\r\n"
            "Message-ID: <id1@host>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Zeile 1\r\n.\r\nEnde\r\n");
}

// A From, To or Subject of a thousand characters went out as one line, which a relay that
// keeps to RFC 5322's 998 octets refused (554): the header stays within the limits and the
// mail library reads back what was written.
class LongHeaders : public testing::TestWithParam<testing_forms::HeaderForm> {};
TEST_P(LongHeaders, StayWithinTheLineLimitsAndReadBackTheSame) {
  const auto& form = GetParam();
  const std::string message =
      BuildMessage({form.from, form.to, form.subject, "x"}, 1797238538, "id1@host");
  EXPECT_EQ(testing_forms::FormFaults(form, message), "");
}
INSTANTIATE_TEST_SUITE_P(Forms, LongHeaders, testing::ValuesIn(testing_forms::HeaderForms()),
                         [](const auto& i) { return i.param.label; });

}  // namespace
