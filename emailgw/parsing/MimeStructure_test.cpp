// The structure read of a mail held against the mail library's own: a generated table of the
// forms a header takes (the name in any case, blanks or tabs before its ':', folds, comments,
// quoted and unquoted parameters, RFC 2231 and 2047 parameters, line ends), each in a small
// mail nested three deep and read by both; the depth and the count of parts must be the
// library's. (The nesting count missed "Content-Type : message/rfc822", a tab before the
// colon, a comment before the type and unquoted boundaries: 10 MiB chains written so went to
// the library, 5 to 15 s and up to 520 MB, and their raw MIME became the SMS.)
#include "emailgw/parsing/MimeStructure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emailgw/parsing/CraftedMails.h"
#include "platform/mail/testing/LibraryTree.h"

namespace emailgw {
namespace {

using namespace std::string_literals;

// Replaces every "{b}" of a form by the boundary.
std::string WithBoundary(std::string form, const std::string& boundary) {
  for (size_t at; (at = form.find("{b}")) != std::string::npos;) form.replace(at, 3, boundary);
  return form;
}

// A mail whose body nests the Content-Type value `value` `levels` deep: attached messages each
// beginning with the next one's header block, or multiparts each holding the next one in its
// only part (the boundary "b<level>" where the value says "{b}").
std::string Nested(const std::string& field, const std::string& value, bool multipart, int levels,
                   const std::string& eol) {
  std::string mail = "From: a@x.test" + eol + "Subject: s" + eol;
  for (int level = 1; level <= levels; ++level) {
    const std::string boundary = "b" + std::to_string(level);
    mail += field + WithBoundary(value, boundary) + eol + eol;
    if (multipart) mail += "--" + boundary + eol;
  }
  mail += "Content-Type: text/plain" + eol + eol + "inner" + eol;
  if (multipart) {
    for (int level = levels; level >= 1; --level)
      mail += "--b" + std::to_string(level) + "--" + eol;
  }
  return mail;
}

struct Form {
  std::string field;  // the name and what stands up to the value
  std::string value;
  bool multipart;
};

// The name of the field and what stands between it and the value.
std::vector<std::string> FieldForms() {
  std::vector<std::string> forms;
  for (const char* name : {"Content-Type", "content-type", "CONTENT-TYPE", "cONTENT-tYPE"}) {
    for (const char* before : {"", " ", "\t", " \t "}) {
      for (const char* after : {"", " ", "\t", "\r\n ", "\r\n\t(folded) "}) {
        forms.push_back(std::string(name) + before + ":" + after);
      }
    }
  }
  return forms;
}

const char* const kMessageValues[] = {
    "message/rfc822", "MESSAGE/RFC822", "Message/Rfc822", "message/global", "message/news",
    "message/rfc2822", "message / rfc822", "(fwd) message/rfc822", "((nested) fwd) message/rfc822",
    "message/(c)rfc822", "message/rfc822 (c)", "message/rfc822; x=y", "message/rfc822;",
    // Neighbours the library does not enter.
    "message/rfc822x", "message/partial", "message/external-body", "(unclosed message/rfc822",
    "message", "text/rfc822"};
const char* const kMultipartValues[] = {
    "multipart/mixed; boundary=\"{b}\"", "multipart/mixed; boundary={b}",
    "multipart/mixed; boundary = \"{b}\"", "multipart/mixed; boundary= {b} ",
    "multipart/mixed; BOUNDARY={b}", "Multipart/Alternative; Boundary=\"{b}\"",
    "multipart/related; type=text/plain; boundary={b}", "multipart/x-any; boundary={b}",
    "multipart/mixed;\r\n\tboundary={b}", "multipart/mixed; boundary=(c){b}",
    "multipart/mixed; boundary=\"{b}\" (c)", "multipart/mixed; boundary*=us-ascii''{b}",
    "multipart/mixed; boundary*0=\"b\"; boundary*1=\"{b}\"",
    "multipart/mixed; boundary=\"=?us-ascii?q?{b}?=\"", "(c) multipart/mixed; boundary={b}",
    "multipart/mixed; charset=\"x;y\"; boundary={b}", "multipart/mixed; boundary={b};",
    "multipart/mixed; boundary=\"{b}", "multipart/mixed; boundary=\"{b}\"; boundary=other",
    // Neighbours without parts (the library reads an 8-bit boundary as UTF-8: "b1\xD2" is
    // "b1\xC3\x92", whose delimiter is no "--b1").
    "multipart/mixed; boundary=\"{b}\xD2\"", "multipart/mixed; boundary={b}\xE9",
    "multipart/mixed; boundary=\"{b}=?iso-8859-1?q?=E9?=\"",
    "multipart/mixed", "multipart/mixed; boundary=", "multipart/mixed; boundaries={b}",
    "multipart; boundary={b}", "text/plain; boundary={b}"};

// Every form of the field with every value, nested three deep, with either line end.
TEST(MimeStructure, ReadsEveryHeaderFormAsTheMailLibraryDoes) {
  std::vector<std::string> differing;
  size_t mails = 0;
  for (const std::string& field : FieldForms()) {
    for (bool multipart : {false, true}) {
      for (const char* value :
           multipart
               ? std::vector<const char*>(std::begin(kMultipartValues), std::end(kMultipartValues))
               : std::vector<const char*>(std::begin(kMessageValues), std::end(kMessageValues))) {
        for (const char* eol : {"\r\n", "\n"}) {
          const std::string mail = Nested(field, value, multipart, 3, eol);
          ++mails;
          const auto library = platform::mail::testing::ReadLibraryTree(mail);
          const MimeShape shape = MeasureMime(mail, 100);
          const bool same = library ? shape.readable && shape.depth == library->depth &&
                                          shape.objects == library->objects
                                    : !shape.readable;
          if (!same && differing.size() < 20) {
            differing.push_back(
                "'" + field + value + "' " + (eol[0] == '\r' ? "CRLF" : "LF") + ": library depth " +
                (library ? std::to_string(library->depth) : "-") + " parts " +
                (library ? std::to_string(library->objects) : "-") + ", read depth " +
                std::to_string(shape.depth) + " parts " + std::to_string(shape.objects));
          }
        }
      }
    }
  }
  EXPECT_GT(mails, 3000u);
  for (const std::string& difference : differing) ADD_FAILURE() << difference;
}

// Mails whose lines, not their Content-Type, decide what the library sees.
struct ShapeCase {
  const char* name;
  std::string mail;
};
const ShapeCase kShapes[] = {
    {"DelimiterWithBlanksAfterIt",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b \t\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b-- \n"},
    {"DelimiterOfAnotherCaseIsText",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--B\n\nx\n--b\n\ny\n--b--\n"},
    {"DelimiterWithMoreAfterItIsText",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--bx\n\nx\n--b\n\ny\n--b--\n"},
    {"OuterDelimiterEndsTheInnerMultipart",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "multipart/mixed; boundary=b\n\n--b\n\nx\n--a\n\ny\n--a--\n"},
    {"OuterCloseEndsBoth",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "multipart/mixed; boundary=b\n\n--b\n\nx\n--a--\n"},
    {"InnerBoundaryNamedLikeTheOuterOne",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "multipart/mixed; boundary=a\n\n--a\n\nx\n--a--\n--a--\n"},
    {"BoundaryThatIsAPrefixOfAnother",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "multipart/mixed; boundary=aa\n\n--aa\n\nx\n--aa--\n--a\n\ny\n--a--\n"},
    {"DelimiterInsideAPartsHeaderBlockIsNoDelimiter",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
     "--b\nContent-Type: text/plain\n\nx\n--b--\n"},
    {"BlankLineContinuesTheHeaderBlock",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n \nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    // Lines the standards read otherwise (MimeReadings.h): the library reads on past them.
    {"LineOfBlanksInTheMailsBlock",
     "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n  \r\n--b\r\nContent-Type: "
     "message/rfc822\r\n\r\nSubject: in\r\n\r\nx\r\n--b--\r\n"},
    {"TabAloneContinuesTheBlock",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\t\n--b\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"BareCrLineInTheBlock",
     "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\r\n--b\r\nContent-Type: "
     "message/rfc822\r\n\r\nSubject: in\r\n\r\nx\r\n--b--\r\n"},
    {"CrLfLineEndsTheBlockOfAnLfMail",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\r\n--b\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"MultipartThenPlainType",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\nContent-Type: text/plain\n\n--b\n"
     "Content-Type: message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"PlainThenMultipartType",
     "Subject: s\nContent-Type: text/plain\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"LinesThatAreNoFieldAreSkipped",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nnot a field\nContent "
     "Type: multipart/mixed\nContent-Type: message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"PartStartingWithLinesThatAreNoField",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\njunk line\n  more "
     "junk\nContent-Type: message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"LastContentTypeWins",
     "Subject: s\nContent-Type: message/rfc822\nContent-Type: text/plain\n\nSubject: in\n\nx\n"},
    {"LastContentTypeWinsTheOtherWay",
     "Subject: s\nContent-Type: text/plain\nContent-Type: message/rfc822\n\nSubject: in\n\nx\n"},
    {"EncodedMessageIsNotEntered",
     "Subject: s\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\nU3ViamVj\n"},
    {"QuotedPrintableMessageIsNotEntered",
     "Subject: s\nContent-Type: message/rfc822\nContent-Transfer-Encoding:  Quoted-Printable "
     "(c)\n\nSubject: in\n\nx\n"},
    {"SevenBitMessageIsEntered",
     "Subject: s\nContent-Type: message/rfc822\nContent-Transfer-Encoding: 7bit\n\nSubject: "
     "in\nContent-Type: message/rfc822\n\nSubject: in2\n\nx\n"},
    {"FirstTransferEncodingDecides",
     "Subject: s\nContent-Type: message/rfc822\nContent-Transfer-Encoding: 8bit\n"
     "Content-Transfer-Encoding: base64\n\nSubject: in\n\nx\n"},
    {"EmptyMessageBeforeADelimiter",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
     "message/rfc822\n\n--b\n\nx\n--b--\n"},
    {"DigestPartsAreMessages",
     "Subject: s\nContent-Type: multipart/digest; boundary=b\n\n--b\n\nSubject: in\n"
     "Content-Type: multipart/digest; boundary=c\n\n--c\n\nSubject: in2\n\nx\n--c--\n--b\n"
     "Content-Type: text/plain\n\ny\n--b--\n"},
    {"DigestPartWithAnUnreadableTypeIsAMessage",
     "Subject: s\nContent-Type: multipart/digest; boundary=b\n\n--b\nContent-Type: "
     "nonsense\n\nSubject: in\n\nx\n--b--\n"},
    {"MessageInsideADigestIsNoDigest",
     "Subject: s\nContent-Type: multipart/digest; boundary=b\n\n--b\n\nSubject: in\n\nx\n--b--\n"},
    {"CutInTheMiddleOfAFieldName",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
     "message/rfc822\n\nSubject: in\nContent-Ty"},
    {"CutInAPartsFieldName",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Ty"},
    {"CutAfterADelimiter", "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b"},
    {"DelimiterWithoutLineEndAtTheEnd",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--"},
    {"EightBitBoundaryMatchedInUtf8",
     "Subject: s\nContent-Type: multipart/mixed; boundary=\"b\xD2\"\n\n--b\xC3\x92\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b\xC3\x92--\n"},
    {"EightBitBoundaryAsWrittenIsNoDelimiter",
     "Subject: s\nContent-Type: multipart/mixed; boundary=\"b\xD2\"\n\n--b\xD2\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b\xD2--\n"},
    {"Utf8Boundary",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\xC3\xA9\n\n--b\xC3\xA9\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b\xC3\xA9--\n"},
    {"EncodedWordBoundaryMatchedDecoded",
     "Subject: s\nContent-Type: multipart/mixed; boundary==?iso-8859-1?q?b=E9?=\n\n--b\xC3\xA9\n"
     "Content-Type: message/rfc822\n\nSubject: in\n\nx\n--b\xC3\xA9--\n"},
    {"EpilogueAfterTheClose",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n--b--\n--b\n\ny\n"},
    {"NulByteInTheType", "Subject: s\nContent-Type: message/rfc822\0x\n\nSubject: in\n\nx\n"s},
    {"EightBitFieldName", "Subject: s\nX-\xC3\xA9: 1\nContent-Type: message/rfc822\n\nA: b\n\nx\n"},
    {"MailStartingWithALineThatIsNoField", "not a field\nSubject: s\n\nx\n"},
    {"MailStartingWithAFromLine", "From someone Mon Jan 1 2026\nSubject: s\n\nx\n"},
    {"MailStartingWithAFold", " Subject: s\n\nx\n"},
    {"MailStartingWithAColon", ": s\nSubject: s\n\nx\n"},
    {"DelimiterAsTheFirstLineOfAPartsHeaderBlock",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n--b\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"OtherDashLineInAHeaderBlockIsSkipped",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n--x\nContent-Type: "
     "message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    // A part's block of lines that are no field, ended by a delimiter, is no part.
    {"CloseEndsABlockWithoutFields",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nCont\nhtml>\n--b--\n"},
    {"OuterCloseEndsABlockWithoutFields",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "multipart/mixed; boundary=b\n\n--b\nCont\n--a--\n"},
    {"OuterDelimiterEndsABlockWithoutFields",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "multipart/mixed; boundary=b\n\n--b\nCont\n--a\nContent-Type: message/rfc822\n\n"
     "Subject: x\n\ny\n--a--\n"},
    {"DelimiterEndsAMessagesBlockWithoutFields",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "message/rfc822\n\nCont\n--a\n\nq\n--a--\n"},
    {"CloseRightAfterADelimiter",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n--b--\n"},
    {"DelimiterWithBlanksEndsAHeaderBlock",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n--b \t\n"
     "Content-Type: message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"DelimiterEndsAnAttachedMessagesHeaderBlock",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
     "message/rfc822\n\nSubject: in\n--b\nContent-Type: text/plain\n\ny\n--b--\n"},
    {"OuterDelimiterEndsAnInnerPartsHeaderBlock",
     "Subject: s\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: "
     "multipart/mixed; boundary=b\n\n--b\nX-A: 1\n--a\nContent-Type: message/rfc822\n\n"
     "Subject: in\n\nx\n--a--\n"},
    {"DashLineWithAColonIsAField",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n--b:x\n"
     "Content-Type: message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"FoldedDashLine",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n --b\n"
     "Content-Type: message/rfc822\n\nSubject: in\n\nx\n--b--\n"},
    {"DelimiterWithoutLineEndAfterAField",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n--b"},
    {"TextEndingAfterADelimiter", "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"},
    {"TextEndingInAPartsField",
     "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1"},
    {"TextEndingAtAnAttachedMessage", "Subject: s\nContent-Type: message/rfc822\n\n"},
    {"TextEndingInAMessagesFieldName", "Subject: s\nContent-Type: message/rfc822\n\nX"},
    {"TextEndingInALineThatIsNoField", "Subject: s\nX y"},
    {"JustALineEnd", "\n"},
    {"JustABlank", " "},
    {"EmptyMail", ""},
    {"MailOfOneField", "Subject: s"},
    {"MailOfOneWord", "Subject"},
};
class MimeShapes : public ::testing::TestWithParam<ShapeCase> {};
TEST_P(MimeShapes, AreTheMailLibrarys) {
  const std::string& mail = GetParam().mail;
  const auto library = platform::mail::testing::ReadLibraryTree(mail);
  const MimeShape shape = MeasureMime(mail, 100);
  ASSERT_EQ(shape.readable, library.has_value());
  if (!library) return;
  EXPECT_EQ(shape.depth, library->depth);
  EXPECT_EQ(shape.objects, library->objects);
}
INSTANTIATE_TEST_SUITE_P(Mails, MimeShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& i) { return std::string(i.param.name); });

// The test mails: as the library reads the small ones; the count stops above its limit.
TEST(MimeStructure, NestingOfTheCraftedMails) {
  using namespace emailgw::testing;
  for (const std::string& mail :
       {NestedAlternativeMail(5), ForwardedMail(5, "a@x.test", "x"), AlternatingNestedMail(5),
        ForwardedMail(5, "a@x.test", "x", "own")}) {
    const auto library = platform::mail::testing::ReadLibraryTree(mail);
    ASSERT_TRUE(library);
    EXPECT_EQ(MeasureMime(mail, 100).depth, library->depth);
    EXPECT_EQ(MeasureMime(mail, 100).objects, library->objects);
  }
  EXPECT_EQ(MeasureMime(NestedAlternativeMail(64000), 100).depth, 101u);
  EXPECT_EQ(MeasureMime(ForwardedMail(300000, "a@x.test", "x"), 100).depth, 101u);
  EXPECT_EQ(MeasureMime(ForwardedMail(5000, "a@x.test", "x"), 10000).depth, 5000u);
}

}  // namespace
}  // namespace emailgw
