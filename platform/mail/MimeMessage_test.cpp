#include "platform/mail/MimeMessage.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::mail;

struct TextCase {
  const char* name;
  const char* in;
  const char* out;
};

const TextCase kHeaderCases[] = {
    {"AsciiUnchanged", "Velumo System Failure", "Velumo System Failure"},
    {"LineBreaksBecomeBlanks", "Alert\r\nBcc: x@evil.test", "Alert  Bcc: x@evil.test"},
    {"NonAsciiEncoded", "Grüße €", "=?UTF-8?B?R3LDvMOfZSDigqw=?="},
};
class HeaderText : public testing::TestWithParam<TextCase> {};
TEST_P(HeaderText, Encodes) { EXPECT_EQ(EncodeHeaderText(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, HeaderText, testing::ValuesIn(kHeaderCases),
                         [](const auto& i) { return std::string(i.param.name); });

const TextCase kMailboxCases[] = {
    {"BareAddress", "ops@velumo.test", "ops@velumo.test"},
    {"AsciiName", "Velumo Alerts <alerts@velumo.test>", "Velumo Alerts <alerts@velumo.test>"},
    {"NameWithComma", "Smith, John <js@x.test>", "\"Smith, John\" <js@x.test>"},
    {"NonAsciiName", "Jürgen <j@x.test>", "=?UTF-8?B?SsO8cmdlbg==?= <j@x.test>"},
    // Regression: the quoted pairs of a quoted name were escaped a second time.
    {"QuotedNameWithQuotedPairs", "\"Jo \\\"JJ\\\" \\\\ S\" <j@x.test>",
     "\"Jo \\\"JJ\\\" \\\\ S\" <j@x.test>"},
    {"InjectedHeader", "Evil\r\nBcc: x@y.test <a@b.test>", "\"Evil  Bcc: x@y.test\" <a@b.test>"},
};
class Mailbox : public testing::TestWithParam<TextCase> {};
TEST_P(Mailbox, Encodes) { EXPECT_EQ(EncodeMailbox(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, Mailbox, testing::ValuesIn(kMailboxCases),
                         [](const auto& i) { return std::string(i.param.name); });

const TextCase kAddressCases[] = {
    {"Angle", "Ops Team <ops@velumo.test>", "ops@velumo.test"},
    {"Bare", " ops@velumo.test ", "ops@velumo.test"},
    {"NoAt", "Ops Team", ""},
    {"Blank", "x <o ps@velumo.test>", ""},
    {"Unclosed", "x <ops@velumo.test", ""},
};
class Address : public testing::TestWithParam<TextCase> {};
TEST_P(Address, Extracts) { EXPECT_EQ(MailboxAddress(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Cases, Address, testing::ValuesIn(kAddressCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(HeaderText, LongTextSplitsIntoWordsWithoutBreakingCharacters) {
  std::string subject;
  for (int i = 0; i < 30; ++i) subject += "€";  // 90 bytes, 3 per character
  std::string encoded = EncodeHeaderText(subject);
  // 39 bytes (13 characters) per word: 13 + 13 + 4 characters.
  EXPECT_EQ(encoded,
            "=?UTF-8?B?4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs?=\r\n "
            "=?UTF-8?B?4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs?=\r\n "
            "=?UTF-8?B?4oKs4oKs4oKs4oKs?=");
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
            "To: ops@velumo.test, =?UTF-8?B?SsO8cmdlbg==?= <j@velumo.test>\r\n"
            "Subject: =?UTF-8?B?U3TDtnJ1bmc=?=\r\n"
            "Message-ID: <id1@host>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Zeile 1\r\n.\r\nEnde\r\n");
}

// A From or Subject of thousands of characters went out as one line, which relays refuse
// ("500 Line too long"): it is folded at its blanks, and unfolds to what it was.
TEST(BuildMessage, FoldsLongHeadersAtTheirBlanks) {
  std::string names;
  for (int n = 0; n < 300; ++n)
    names += (n ? ", " : "") + std::string("447700900") + std::to_string(n);
  OutgoingMail mail{"\"" + names + "\" <gw@velumo.test>", {"ops@velumo.test"}, names, "x"};
  const std::string message = BuildMessage(mail, 1797238538, "id1@host");
  const std::string head = message.substr(0, message.find("\r\n\r\n") + 2);
  for (size_t start = 0, end; (end = head.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 78u) << head.substr(start, end - start);
  }
  std::string unfolded = head;
  for (size_t at; (at = unfolded.find("\r\n ")) != std::string::npos;) unfolded.erase(at, 2);
  EXPECT_NE(unfolded.find("\r\nFrom: \"" + names + "\" <gw@velumo.test>\r\n"), std::string::npos);
  EXPECT_NE(unfolded.find("\r\nSubject: " + names + "\r\n"), std::string::npos);
}

}  // namespace
