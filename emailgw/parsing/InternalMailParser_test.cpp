#include "emailgw/parsing/InternalMailParser.h"

#include <gtest/gtest.h>

#include "emailgw/parsing/CraftedMails.h"

namespace {

using emailgw::ParseMailInternally;

struct BodyCase {
  const char* name;
  const char* raw;
  const char* body;
};
const BodyCase kBodies[] = {
    {"AlternativeFirstPlainPartDecoded",
     "From: a@x.com\r\nContent-Type: multipart/alternative; boundary=\"B1\"\r\n\r\n"
     "preamble\r\n--B1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
     "quoted-printable\r\n"
     "\r\n=41BC caf=E9\r\n--B1\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--B1--\r\n",
     "ABC caf\xC3\xA9"},
    {"MixedSearchesInnerAlternative",
     "Subject: s\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"OUT\"\r\n\r\n--OUT\r\n"
     "Content-Type: multipart/alternative; boundary=\"IN\"\r\n\r\n--IN\r\n"
     "Content-Type: text/plain; charset=us-ascii\r\n\r\ninner text\r\nline 2\r\n--IN--\r\n"
     "--OUT\r\nContent-Type: text/plain\r\n\r\nattachment\r\n--OUT--\r\n",
     "inner text\r\nline 2"},
    {"HtmlPartBeforePlainIsSkipped",
     "From: a@x.com\nContent-Type: multipart/alternative; boundary=\"=_Part7\"\n\n--=_Part7\n"
     "Content-Type: text/html\nContent-Transfer-Encoding: 7bit\n\n<p>html</p>\n--=_Part7\n"
     "Content-Type: text/plain\n\nplain\n--=_Part7--\n",
     "plain"},
    {"PartWithoutHeadersIsText",
     "From: a@x.com\nContent-Type: multipart/mixed; boundary=\"=_Part7\"\n\n--=_Part7\n\ndefault "
     "type\n--=_Part7--\n",
     "default type"},
    {"Base64Part",
     "From: a@x.com\nContent-Type: multipart/mixed; boundary=\"=_Part7\"\n\n--=_Part7\n"
     "Content-Type: text/plain\nContent-Transfer-Encoding: "
     "BASE64\n\nSGVsbG8s\nIHdvcmxk\n--=_Part7--\n",
     "Hello, world"},
    // Values are read as the library keeps them: encoded-words decoded.
    {"EncodedWordTransferEncoding",
     "From: a@x.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Transfer-Encoding: =?us-ascii?q?base64?=\n\nSGVsbG8=\n--b--\n",
     "Hello"},
    {"EncodedWordAttachmentIsNoText",
     "From: a@x.com\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Disposition: =?us-ascii?q?attachment?=\n\nfile\n--b\n\ntext\n--b--\n",
     "text"},
    // The raw MIME of the part went out as the text.
    {"UnquotedBoundaryIsABoundary",
     "From: a@x.com\r\nContent-Type: multipart/mixed; boundary=xyz\r\n\r\n--xyz\r\n\r\nhello\r\n"
     "--xyz--\r\n",
     "hello"},
    {"MultipartWithoutBoundaryHasNoText",
     "From: a@x.com\r\nContent-Type: multipart/mixed\r\n\r\n--xyz\r\n\r\nhello\r\n", ""},
    {"PlainBodyWithoutEncodingNotDecoded", "From: a@x.com\n\n=41 stays\nnext=\nline\n",
     "=41 stays\r\nnext=\r\nline\r\n"},
    {"QuotedPrintableSoftBreaksBothLineEnds",
     "From: a@x.com\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\r\nly "
     "and=\nsoft=3D=20\r\n",
     "softly andsoft= \r\n"},
    // Markup is never sent: it went out between <body> and </body>, or whole.
    {"HtmlBodyIsTurnedIntoText",
     "From: a@x.com\nContent-Type: text/html\n\n<html><head><title>t</title></head>\n<body>\n"
     "<b>Hi</b> there\n</body></html>\n",
     "Hi there"},
    {"HtmlWithoutBodyTagIsTurnedIntoText", "From: a@x.com\nContent-Type: text/html\n\n<p>Hi</p>\n",
     "Hi"},
    {"QuotedPrintableHtml",
     "From: a@x.com\nContent-Type: text/html\nContent-Transfer-Encoding: quoted-printable\n\n"
     "<p>caf=3Dé &amp; more</p>=\n\n",
     "caf=é & more"},
    {"InnerAlternativeWithoutTextThenOuterText",
     "Subject: s\nContent-Type: multipart/mixed; boundary=\"OUT\"\n\n--OUT\n"
     "Content-Type: multipart/alternative; boundary=\"IN\"\n\n--IN\nContent-Type: "
     "text/html\n\n<p>x</p>\n--IN--\n--OUT\nContent-Type: text/plain\n\nouter\n--OUT--\n",
     "outer"},
    {"OuterDelimiterEndsAnUnclosedInnerText",
     "Subject: s\nContent-Type: multipart/mixed; boundary=\"OUT\"\n\n--OUT\n"
     "Content-Type: multipart/alternative; boundary=\"IN\"\n\n--IN\n\ninner\n--OUT--\n",
     "inner"},
    {"NoRecognisedHeadersNoBody", "just some text\nwithout headers\n", ""},
};
class InternalBodies : public testing::TestWithParam<BodyCase> {};
TEST_P(InternalBodies, GivesTheTextBody) {
  EXPECT_EQ(ParseMailInternally(GetParam().raw).textBody, GetParam().body);
}
INSTANTIATE_TEST_SUITE_P(Mails, InternalBodies, testing::ValuesIn(kBodies),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(InternalMailParser, HeaderBlock) {
  const auto parsed = ParseMailInternally(
      "+OK 312 octets\r\nX-Before: skipped as no field\r\nSubject: first half\r\n\tsecond half\r\n"
      "FROM: \"Jo\" <jo@x.com>\r\nTo:a@x.com\r\nTo: b@x.com\r\nCc: c@x.com\r\n"
      "Date: Mon, 2 Mar 2026\r\n 10:00:00 +0000\r\nnot a header ends the block\r\nX-After: "
      "body\r\n");
  // The Subject unfolded as the library (and RFC 5322) unfolds one: the fold's blank is kept.
  EXPECT_EQ(parsed.subject, "first half\tsecond half");
  EXPECT_EQ(parsed.from, "\"Jo\" <jo@x.com>");
  EXPECT_EQ(parsed.to, "b@x.com");  // a later header replaces the earlier
  EXPECT_EQ(parsed.cc, "c@x.com");
  EXPECT_EQ(parsed.date, "Mon, 2 Mar 202610:00:00 +0000");
  EXPECT_EQ(parsed.textBody, "not a header ends the block\r\nX-After: body\r\n");
}

TEST(InternalMailParser, DecodingKeepsEveryByte) {
  // Decoded bytes are taken as they are: no byte is translated into another.
  EXPECT_EQ(emailgw::QuotedPrintableDecode("=20=58=41=a9=ZZ="), " XA\xA9=ZZ=");
  EXPECT_EQ(emailgw::Base64Decode("AAH/\r\n+g=="), std::string("\x00\x01\xFF\xFA", 4));
}

// Nested multiparts used to be searched by one call per level (a stack overflow at 64,000
// levels) and searched again after each level without text (hours for a 4 MB mail).
TEST(InternalMailParser, DeepNestingIsBoundedAndLinear) {
  using emailgw::testing::NestedAlternativeMail;
  // The library's depth is searched; text below it is not.
  EXPECT_EQ(ParseMailInternally(NestedAlternativeMail(1000, "a@x.test", "deep")).textBody, "deep");
  EXPECT_EQ(ParseMailInternally(NestedAlternativeMail(1100, "a@x.test", "deep")).textBody, "");
  // Attached messages count toward the same depth: 1 + 2 x 500 levels are searched.
  using emailgw::testing::AlternatingNestedMail;
  EXPECT_EQ(ParseMailInternally(AlternatingNestedMail(500, "a@x.test", "deep")).textBody, "deep");
  EXPECT_EQ(ParseMailInternally(AlternatingNestedMail(520, "a@x.test", "deep")).textBody, "");
  const std::string hostile = NestedAlternativeMail(64000);
  ASSERT_LT(hostile.size(), 10u << 20);
  const auto parsed = ParseMailInternally(hostile);
  EXPECT_EQ(parsed.subject, "nested");
  EXPECT_EQ(parsed.textBody, "");
}

}  // namespace
