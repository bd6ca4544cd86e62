// Mails whose structure the mail library reads otherwise than RFC 5322 and 2045 write it: a
// header block ended by a line of blanks, or two Content-Types. The library (and so the
// gateway) read a text/plain part whose body was the whole MIME, and that was the SMS:
// "SPACESEP PLAIN\r\n--s\r\nContent-Type: text/html\r\n\r\n<p>SPACESEP HTML</p>", at 10 MiB
// about a million lines of boundaries, headers and markup, quoted in the report too.
#include "emailgw/parsing/MimeReadings.h"

#include <gtest/gtest.h>

#include <string>

#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "emailgw/parsing/MimeStructure.h"
#include "platform/mail/MailParser.h"
#include "platform/mail/testing/LibraryTree.h"

namespace emailgw {
namespace {

const std::string kHead =
    "From: jo@sender.example\r\nTo: 447700900001@gw.example\r\nSubject: SPACESEP\r\n";
const std::string kAlternative =
    "--s\r\nContent-Type: text/plain\r\n\r\nSPACESEP PLAIN\r\n--s\r\nContent-Type: "
    "text/html\r\n\r\n<p>SPACESEP HTML</p>\r\n--s--\r\n";
const std::string kMultipartType = "Content-Type: multipart/alternative; boundary=s\r\n";

struct ReadingCase {
  const char* name;
  std::string mail;
  bool strictIsTheLibrarys;  // the strict reading builds what the library builds
  MailTextCheck check;
  const char* text;  // the extractor's text by either parser ("" when unreadable)
};
const ReadingCase kReadings[] = {
    // The forms where the readings differ on where a header block ends.
    {"LineOfBlanksAfterTheContentType", kHead + kMultipartType + "  \r\n" + kAlternative, false,
     MailTextCheck::kReadingsDiffer, "SPACESEP PLAIN"},
    {"TabAlone", kHead + kMultipartType + "\t\r\n" + kAlternative, false,
     MailTextCheck::kReadingsDiffer, "SPACESEP PLAIN"},
    {"BareCrLine", kHead + kMultipartType + "\r\r\n" + kAlternative, false,
     MailTextCheck::kReadingsDiffer, "SPACESEP PLAIN"},
    {"BlankAndCrOfACrLfLine", kHead + kMultipartType + " \r\n" + kAlternative, false,
     MailTextCheck::kReadingsDiffer, "SPACESEP PLAIN"},
    // A CR that ends no line: the library reads the Content-Type after it as the Subject's
    // text, and the whole MIME as the text; the standards' reading ends the line there.
    {"CrInsideAHeaderLine",
     "From: jo@sender.example\nTo: 447700900001@gw.example\nSubject: SPACESEP\r" + kMultipartType +
         "\r\n" + kAlternative,
     false, MailTextCheck::kReadingsDiffer, "SPACESEP PLAIN"},
    // Fields after a line of blanks: the line folds the field before it (obs-FWS).
    {"FieldsAfterALineOfBlanks",
     "From: jo@sender.example\r\nContent-Type: multipart/alternative; boundary=s\r\n \r\n"
     "To: 447700900001@gw.example\r\nSubject: SPACESEP\r\n\r\n" +
         kAlternative,
     true, MailTextCheck::kSound, "SPACESEP PLAIN"},
    {"PartWhoseBlockStartsWithANonFieldLine",
     kHead + "Content-Type: multipart/mixed; boundary=s\r\n\r\n--s\r\nnot a field\r\n"
             "Content-Type: text/html\r\n\r\n<p>words</p>\r\n--s--\r\n",
     true, MailTextCheck::kReadingsDiffer, ""},
    {"LineOfBlanksInAPartsBlock",
     kHead + "Content-Type: multipart/mixed; boundary=s\r\n\r\n--s\r\nContent-Type: text/plain"
             "\r\n \r\nContent-Transfer-Encoding: base64\r\n\r\nd29yZHM=\r\n--s--\r\n",
     true, MailTextCheck::kSound, "words"},
    // Which Content-Type stands, in each order.
    {"MultipartThenPlain",
     kHead + kMultipartType + "Content-Type: text/plain\r\n\r\n" + kAlternative, false,
     MailTextCheck::kReadingsDiffer, "SPACESEP PLAIN"},
    {"PlainThenMultipart",
     kHead + "Content-Type: text/plain\r\n" + kMultipartType + "\r\n" + kAlternative, false,
     MailTextCheck::kReadingsDiffer, ""},
    {"TwoTransferEncodingsOfTheText",
     kHead + "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Transfer-Encoding: 7bit\r\n\r\nd29yZHM=\r\n",
     true, MailTextCheck::kReadingsDiffer, "words"},
    // Both readings give the same text.
    {"WellFormed", kHead + kMultipartType + "\r\n" + kAlternative, true, MailTextCheck::kSound,
     "SPACESEP PLAIN"},
    {"CrLfLineEndsTheBlockOfAnLfMail",
     "From: jo@sender.example\nSubject: SPACESEP\nContent-Type: multipart/alternative; "
     "boundary=s\n\r\n--s\nContent-Type: text/plain\n\nSPACESEP PLAIN\n--s--\n",
     true, MailTextCheck::kSound, "SPACESEP PLAIN"},
    {"SameContentTypeTwice",
     kHead + kMultipartType + "Content-Type:  multipart/alternative; boundary=s \r\n\r\n" +
         kAlternative,
     true, MailTextCheck::kSound, "SPACESEP PLAIN"},
    {"DisputeOnlyInAnAttachmentsBlock",
     kHead + "Content-Type: multipart/mixed; boundary=s\r\n\r\n--s\r\nContent-Type: text/plain"
             "\r\n\r\nmy words\r\n--s\r\nContent-Type: application/pdf\r\n \r\n"
             "Content-Disposition: attachment\r\n\r\nJVBERi0=\r\n--s--\r\n",
     true, MailTextCheck::kSound, "my words"},
    {"SignatureSeparatorIsText",
     kHead + kMultipartType +
         "\r\n--s\r\nContent-Type: text/plain\r\n\r\nwords\r\n-- \r\nJo\r\n"
         "--s--\r\n",
     true, MailTextCheck::kSound, "words\r\n-- \r\nJo"},
    // The last guard: a text holding a delimiter of the mail is none (here a base64 text).
    {"TextHoldingTheMailsDelimiter",
     kHead + kMultipartType +
         "\r\n--s\r\nContent-Type: text/plain\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n"
         "d29yZHMNCi0tcw0KQ29udGVudC1UeXBlOiB0ZXh0L2h0bWwNCg==\r\n--s--\r\n",
     true, MailTextCheck::kHoldsStructure, ""},
    // A fold of only blanks (obs-FWS, which a reader accepts) and Content-Types that differ
    // only in quoting and the case of names (a mailing list's footer) were refused.
    {"FoldOfOnlyBlanks",
     "From: jo@sender.example\r\nTo: 447700900001@gw.example\r\nSubject: SPACESEP\r\n"
     "   \r\n \tand more\r\n" +
         kMultipartType + "\r\n" + kAlternative,
     true, MailTextCheck::kSound, "SPACESEP PLAIN"},
    {"SameContentTypeQuotedOnce",
     kHead + "Content-Type: text/plain; charset=utf-8\r\n"
             "Content-type: Text/Plain; CHARSET=\"utf-8\"\r\n\r\nwords\r\n",
     true, MailTextCheck::kSound, "words\r\n"},
    {"SameTransferEncodingInAnotherCase",
     kHead + "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Transfer-Encoding: BASE64\r\n\r\nd29yZHM=\r\n",
     true, MailTextCheck::kSound, "words"},
    // Lines the library takes for text that start with a delimiter (RFC 2046 needs no more of
    // one): they went out in the SMS.
    {"ClosingDelimiterWithTextAfterIt",
     kHead + "Content-Type: multipart/mixed; boundary=bnd42\r\n\r\n--bnd42\r\n"
             "Content-Type: text/plain\r\n\r\nhello there\r\n--bnd42-- trailing\r\n",
     true, MailTextCheck::kHoldsStructure, ""},
    {"DelimiterWithTextAfterItBeforeTheNextPart",
     kHead + "Content-Type: multipart/alternative; boundary=s\r\n\r\n--s\r\n"
             "Content-Type: text/plain\r\n\r\nwords\r\n--s next\r\nContent-Type: text/html"
             "\r\n\r\n<p>words</p>\r\n--s--\r\n",
     true, MailTextCheck::kHoldsStructure, ""},
};

class MailReadings : public ::testing::TestWithParam<ReadingCase> {};

// The library-rules reading is the library's; the strict one is the library's only where the
// mail is well-formed.
TEST_P(MailReadings, StrictReadingBesideTheLibrarys) {
  const std::string& mail = GetParam().mail;
  const auto library = platform::mail::testing::ReadLibraryTree(mail);
  ASSERT_TRUE(library);
  const MimeShape ours = MeasureMime(mail, 100);
  EXPECT_EQ(ours.depth, library->depth);
  EXPECT_EQ(ours.objects, library->objects);
  const MimeShape strict = MeasureMime(mail, 100, MimeRules::kStrict);
  EXPECT_EQ(strict.depth == library->depth && strict.objects == library->objects,
            GetParam().strictIsTheLibrarys);
}

TEST_P(MailReadings, TextIsTheOneBothReadingsGiveOrNone) {
  for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                       CEmailFieldExtractor::Parsers::kInternalOnly}) {
    const CEmailFieldExtractor email(GetParam().mail, nullptr, parsers);
    EXPECT_EQ(email.GetTextBody(), GetParam().text);
    // Where the library's text is not sound, the standards' reading gives it, or none.
    EXPECT_EQ(email.TextUnreadable(),
              *GetParam().text == '\0' && GetParam().check != MailTextCheck::kSound);
  }
}
INSTANTIATE_TEST_SUITE_P(Mails, MailReadings, ::testing::ValuesIn(kReadings),
                         [](const auto& i) { return std::string(i.param.name); });

// The form at the listener's 10 MiB: about a million lines of MIME were the SMS.
TEST(MailReadings, LineOfBlanksAtTheSizeLimitGivesTheStandardsText) {
  std::string mail = kHead + kMultipartType + " \r\n";
  while (mail.size() < (10u << 20) - 1000) mail += kAlternative.substr(0, kAlternative.size() - 7);
  mail += "--s--\r\n";
  for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                       CEmailFieldExtractor::Parsers::kInternalOnly}) {
    const CEmailFieldExtractor email(mail, nullptr, parsers);
    EXPECT_EQ(email.GetTextBody(), "SPACESEP PLAIN");
    EXPECT_FALSE(email.TextUnreadable());
    EXPECT_EQ(email.GetSubject(), "SPACESEP");
  }
}

// A type without a subtype is text/plain (RFC 2045 5.2; the library finds no text in it), and a
// text whose type names a boundary holds its sender's MIME: it went out as the SMS.
TEST(MailReadings, TextOfATypeThatNamesABoundaryHoldsNoDelimiter) {
  for (const char* type : {"multipart; boundary=bnd42", "text/html; boundary=\"bnd42\""}) {
    const std::string mail = kHead + "Content-Type: " + type +
                             "\r\n\r\n--bnd42\r\nContent-Type: text/plain\r\n\r\nhello "
                             "there\r\n--bnd42--\r\n";
    for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                         CEmailFieldExtractor::Parsers::kInternalOnly}) {
      const CEmailFieldExtractor email(mail, nullptr, parsers);
      EXPECT_EQ(email.GetTextBody(), "") << type;
      EXPECT_TRUE(email.TextUnreadable()) << type;
    }
  }
}

// Ill-formed mails whose text Python's email package reads: each was refused as holding no
// text. A CR alone ends a line as it does for Python; "multipart/" has parts.
TEST(MailReadings, TextsThatPythonReadsAreSent) {
  const std::string head = "From: jo@sender.example\r\nTo: 447700900001@gw.example\r\n";
  const std::string mails[] = {
      head +
          "Subject: s\r\nContent-Type: multipart/; boundary=b\r\n\r\n--b\r\n"
          "Content-Type: text/plain\r\n\r\nhello there\r\n--b--\r\n",
      head + "Subject: s\rMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello there\r\n",
      head + "Subject: s\r\rhello there\r\n",
      head + "Subject: s\r\r\nhello there\r\n",
      head +
          "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
          "Content-Type: text/plain\r\nhello there\r\n--b--\r\n",
      head +
          "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\n\n--b\r\n"
          "Content-Type: text/plain\r\nhello there\n--b\r\n--b--\n",
  };
  for (const std::string& mail : mails) {
    for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                         CEmailFieldExtractor::Parsers::kInternalOnly}) {
      const CEmailFieldExtractor email(mail, nullptr, parsers);
      EXPECT_EQ(email.GetTextBody().substr(0, 11), "hello there") << mail;
      EXPECT_FALSE(email.TextUnreadable()) << mail;
      EXPECT_EQ(email.GetSubject(), "s") << mail;
    }
  }
}

// The verdict on the text the mail library takes (where the readings differ, the whole MIME).
TEST_P(MailReadings, CheckOfTheLibrarysText) {
  platform::mail::ParsedMail parsed;
  ASSERT_TRUE(platform::mail::ParseMail(GetParam().mail, parsed));
  EXPECT_EQ(CheckMailText(GetParam().mail, parsed.textBody), GetParam().check);
}

}  // namespace
}  // namespace emailgw
