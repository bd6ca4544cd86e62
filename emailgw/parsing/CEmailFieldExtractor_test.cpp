#include "emailgw/parsing/CEmailFieldExtractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "emailgw/parsing/CraftedMails.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "foundation/log/CLogFile.h"
#include "foundation/util/StringUtils.h"

namespace {

std::string ReadMail(const std::string& name) {
  std::ifstream in(std::string(VELUMO_MAIL_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A corpus mail and the fields the processor takes from it.
struct MailCase {
  const char* file;
  const char* to;
  const char* fromAddress;
  const char* fromName;
  const char* cc;
  const char* subject;
  const char* body;
};
const MailCase kCorpus[] = {
    {"plain_qp_latin1", "07700900123@sms.velumo.test", "joerg@example.de", "Jörg Müller", "",
     "Grüße aus München",
     "Hallo, wir sind um 18 Uhr am Bahnhof. Bitte ruf kurz an, wenn du später kommst.\r\n"
     "Grüße, Jörg\r\n"},
    {"alternative_base64_utf8", "447700900123@sms.velumo.test, Ops Desk <ops@example.com>",
     "jo.smith@example.com", "Smith, Jo", "Élodie Dupont <elodie@example.fr>",
     "Server down – please call", "The web server is down – please call me.\r\nCost: 5 €."},
    {"mixed_with_attachments", "sms@velumo.test", "anna@example.org", "Anna Berg", "",
     "Invoice and notes", "Please pay invoice 4711 by Friday.\r\nThanks, Anna\r\n"},
    {"html_only", "07700900999@sms.velumo.test", "noreply@monitor.example.net", "Alerts", "",
     "Disk almost full",
     "Disk almost full\r\n\r\nVolume /var is at 97 % & rising.\r\nAct now – or call <ops>.\r\n\r\n"
     "Host db01"},
    {"folded_headers", "353861234567@sms.velumo.test, backup@example.ie", "zoe.obrien@example.ie",
     "Dr. Zoë O'Brien", "",
     "This subject is long enough that the sending program\tfolded it onto a second line",
     "Meeting moved to 10:00. Café on the corner.\r\n"},
    {"plain_lf_only", "5551234@sms.velumo.test", "ops@example.com", "", "", "Ping",
     "Line one\r\nLine two\r\n"},
    // The forwarded mail's own text part (it was sent as its raw MIME).
    {"forwarded_as_attachment", "07700900777@sms.velumo.test", "sam@example.com", "Sam Lee", "",
     "Fwd: Gate code", "The gate code is 4711 – from Monday."},
};

class MailCorpus : public testing::TestWithParam<MailCase> {};

TEST_P(MailCorpus, GivesTheFieldsTheProcessorNeeds) {
  const MailCase& c = GetParam();
  CEmailFieldExtractor mail(ReadMail(std::string(c.file) + ".eml"), nullptr);
  EXPECT_EQ(mail.GetTo(), c.to);
  std::string address;
  std::string name;
  SplitEmailAddress(mail.GetFrom(), address, name);
  EXPECT_EQ(address, c.fromAddress) << mail.GetFrom();
  EXPECT_EQ(name, c.fromName) << mail.GetFrom();
  EXPECT_EQ(mail.GetCC(), c.cc);
  EXPECT_EQ(mail.GetSubject(), c.subject);
  EXPECT_EQ(mail.GetTextBody(), c.body);
  EXPECT_EQ(mail.GetBody(), NarrowToWide(c.body));
}
INSTANTIATE_TEST_SUITE_P(Files, MailCorpus, testing::ValuesIn(kCorpus),
                         [](const auto& i) { return std::string(i.param.file); });

}  // namespace

namespace {

// The mail library finds no plain or HTML text in a mail whose only body is another text; the
// own parser reads it again and its results replace every field (its Subject decoded as the
// library decodes one).
TEST(CEmailFieldExtractor, OwnParserReplacesFieldsWhenTheLibraryFindsNoText) {
  char dir[] = "/tmp/velumo-extract-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/trace.log";
  {
    CLogFile log(path);
    log.EnableTimestamps(false);
    CEmailFieldExtractor mail(
        "\r\n\r\nFrom: a@x.com\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n"
        "Content-Type: text/calendar\r\n\r\nraw data\r\n",
        &log);
    EXPECT_EQ(mail.GetSubject(), "caf\xC3\xA9");
    EXPECT_EQ(mail.GetFrom(), "a@x.com");
    EXPECT_EQ(mail.GetTextBody(), "raw data\r\n");
  }
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(),
            "TR: CEmailFieldExtractor::ParseMessageCDOSYS Entry\n"
            "TR: CEmailFieldExtractor::ParseMessageCDOSYS Exit\n"
            "TR: CEmailFieldExtractor::ParseMessageInternal Entry\n"
            "TR: CEmailFieldExtractor::ParseMessageInternal Exit\n");
  std::filesystem::remove_all(dir);
}

// An 8-bit body without a charset came out as "caf\uFFFD".
TEST(CEmailFieldExtractor, UndeclaredEightBitBodyIsWindows1252) {
  const std::string raw = "From: a@b.test\r\nSubject: s\r\n\r\ncaf\xE9 \x80 \x9D\r\n";
  for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                       CEmailFieldExtractor::Parsers::kInternalOnly}) {
    CEmailFieldExtractor mail(raw, nullptr, parsers);
    EXPECT_EQ(mail.GetTextBody(), "caf\xC3\xA9 \xE2\x82\xAC \xC2\x9D\r\n");
    EXPECT_EQ(mail.GetBody(), u"caf\u00E9 \u20AC \u009D\r\n");
  }
  // HTML without a charset alike (it showed U+FFFD), alone or in a multipart.
  for (const std::string& html :
       {std::string("From: a@b.test\r\nSubject: s\r\nContent-Type: text/html\r\n\r\n"
                    "<p>caf\xE9 \x80 5</p>\r\n"),
        std::string("From: a@b.test\r\nSubject: s\r\nContent-Type: multipart/mixed; "
                    "boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n"
                    "Content-Transfer-Encoding: 8bit\r\n\r\n<p>caf\xE9 \x80 5</p>\r\n--b--\r\n")}) {
    for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                         CEmailFieldExtractor::Parsers::kInternalOnly}) {
      EXPECT_EQ(CEmailFieldExtractor(html, nullptr, parsers).GetTextBody(),
                "caf\xC3\xA9 \xE2\x82\xAC 5");
    }
  }
  // UTF-8 without a charset stays as it is.
  EXPECT_EQ(CEmailFieldExtractor("Subject: s\r\n\r\ncaf\xC3\xA9\r\n", nullptr).GetTextBody(),
            "caf\xC3\xA9\r\n");
}

// Both parsers read a mail nested as deep as its size allows (once a stack overflow).
TEST(CEmailFieldExtractor, DeeplyNestedMailIsRead) {
  const CEmailFieldExtractor email(emailgw::testing::NestedAlternativeMail(64000), nullptr);
  EXPECT_EQ(email.GetSubject(), "nested");
  EXPECT_EQ(email.GetTo(), "a@x.test");
  EXPECT_EQ(email.GetTextBody(), "");
}

// A forwarded mail (message/rfc822 nested 16,000 to 327,546 deep) went out as its raw MIME,
// headers and all, and the mail library took 10 s and 239 MB to read one of 10 MiB.
struct ForwardCase {
  const char* name;
  int levels;
  const char* ownText;
  const char* body;
};
// As many forwards as the listener's 10 MiB take.
constexpr int kForwardsAtTheSizeLimit = 327000;
const ForwardCase kForwards[] = {
    {"InnerMailsText", 1, "", "inner text\r\n"},
    {"ForwardOfAForward", 3, "", "inner text\r\n"},
    {"OwnTextBeforeTheForwardedMails", 3, "my words", "my words"},
    {"DeeperThanTheLibraryReads", 500, "", "inner text\r\n"},
    {"OwnTextBesideAChainAtTheSizeLimit", kForwardsAtTheSizeLimit, "my words", "my words"},
    // Its text is deeper than the parsers search.
    {"ChainAtTheSizeLimit", kForwardsAtTheSizeLimit, "", ""},
};
class ForwardedMail : public testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardedMail, TextIsWhatTheSenderWrote) {
  const ForwardCase& c = GetParam();
  const std::string raw =
      emailgw::testing::ForwardedMail(c.levels, "a@x.test", "inner text", c.ownText);
  ASSERT_LT(raw.size(), 10u << 20);
  for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                       CEmailFieldExtractor::Parsers::kInternalOnly}) {
    const CEmailFieldExtractor mail(raw, nullptr, parsers);
    EXPECT_EQ(mail.GetSubject(), "forwarded");
    EXPECT_EQ(mail.GetTextBody(), c.body);
  }
}

INSTANTIATE_TEST_SUITE_P(Mails, ForwardedMail, testing::ValuesIn(kForwards),
                         [](const auto& i) { return std::string(i.param.name); });

// A mail whose own text part was empty, forwarding a mail, went out as an SMS of one blank:
// a text of only blanks is no text, and the forwarded mail's text is the next one.
TEST(CEmailFieldExtractor, AnOwnTextOfBlanksGivesTheForwardedText) {
  for (const char* own : {"", " ", "\r\n \t\r\n"}) {
    const std::string raw =
        "From: f@example.com\r\nTo: a@x.test\r\nSubject: fwd\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"own\"\r\n\r\n--own\r\n"
        "Content-Type: text/plain\r\n\r\n" +
        std::string(own) +
        "\r\n--own\r\nContent-Type: message/rfc822\r\n\r\nFrom: inner@example.com\r\n"
        "Subject: inner\r\nContent-Type: text/plain\r\n\r\ninner text\r\n--own--\r\n";
    for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                         CEmailFieldExtractor::Parsers::kInternalOnly}) {
      const CEmailFieldExtractor mail(raw, nullptr, parsers);
      EXPECT_EQ(mail.GetSubject(), "fwd");
      EXPECT_EQ(mail.GetTextBody(), "inner text") << "own text '" << own << "'";
    }
  }
}

// Forwards inside multiparts inside forwards: the innermost text, by either parser.
TEST(CEmailFieldExtractor, AlternatingNestingGivesTheInnermostText) {
  for (int levels : {3, 200}) {
    const CEmailFieldExtractor mail(
        emailgw::testing::AlternatingNestedMail(levels, "a@x.test", "deep"), nullptr);
    EXPECT_EQ(mail.GetTextBody(), "deep") << levels;
  }
}

// A text at the top, then a multipart or a chain of forwards nested 100 or more deep: the SMS
// said "--b0" (the raw MIME, the boundary unquoted), or the sender was told the mail held no
// text. The text nearest the top wins whatever depth follows it; before forwarded mails it
// wins wherever it stands (the mail's own parts are read in their order).
TEST(CEmailFieldExtractor, TheTextAtTheTopWinsWhateverDepthStandsBesideIt) {
  for (const char* boundary : {"\"b0\"", "b0"}) {
    for (bool forwards : {false, true}) {
      for (int levels : {100, 150, 1100, 5000}) {
        std::string deep;
        for (int level = 1; level <= levels; ++level) {
          deep += forwards ? "Content-Type: message/rfc822\r\n\r\n"
                           : "Content-Type: multipart/mixed; boundary=d" + std::to_string(level) +
                                 "\r\n\r\n--d" + std::to_string(level) + "\r\n";
        }
        deep += "Content-Type: text/plain\r\n\r\ninner\r\n";
        for (int level = forwards ? 0 : levels; level >= 1; --level)
          deep += "--d" + std::to_string(level) + "--\r\n";
        const std::string text = "--b0\r\nContent-Type: text/plain\r\n\r\nmy words\r\n";
        for (bool textFirst : forwards ? std::vector<bool>{true, false} : std::vector<bool>{true}) {
          const std::string raw =
              "From: f@example.com\r\nTo: a@x.test\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=" +
              std::string(boundary) + "\r\n\r\n" + (textFirst ? text : "") + "--b0\r\n" + deep +
              (textFirst ? "" : text) + "--b0--\r\n";
          for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                               CEmailFieldExtractor::Parsers::kInternalOnly}) {
            const CEmailFieldExtractor mail(raw, nullptr, parsers);
            EXPECT_EQ(mail.GetTextBody(), "my words")
                << boundary << (forwards ? " forwards " : " multiparts ") << levels
                << (textFirst ? " after" : " before") << " the text";
          }
        }
      }
    }
  }
}

// What a text part shows decides: a text that shows nothing (Unicode blanks, HTML without
// words) gives way to the next one, and markup is never the text. (An empty text/plain beside
// an HTML part with words sent nothing and told the sender the mail held no text; an HTML-only
// mail showing nothing sent its markup.)
struct ShownCase {
  const char* name;
  std::string parts;  // the parts of a multipart/mixed with the boundary "b"
  const char* text;
};
std::string Part(const std::string& type, const std::string& body, const std::string& more = "") {
  return "--b\r\nContent-Type: " + type + "\r\n" + more + "\r\n" + body + "\r\n";
}
const ShownCase kShown[] = {
    {"EmptyPlainGivesWayToHtml",
     Part("multipart/alternative; boundary=a",
          "--a\r\nContent-Type: text/plain\r\n\r\n\r\n--a\r\nContent-Type: text/html\r\n\r\n"
          "<p>Hello <b>world</b></p>\r\n--a--"),
     "Hello world"},
    {"PlainOfUnicodeBlanksGivesWayToHtml",
     Part("text/plain; charset=utf-8", "\u00A0\u2003\u3000\u200B") +
         Part("text/html; charset=utf-8", "<div>Hello&nbsp;world</div>"),
     "Hello world"},
    {"HtmlShowingNothingGivesWayToTheForwardedText",
     Part("text/html", "<p>&nbsp;</p><!-- hidden --><img src=\"x.png\"><br>") +
         Part("message/rfc822", "Subject: in\r\n\r\ninner"),
     "inner"},
    {"HtmlOfSpaceReferencesGivesWayToTheForwardedText",
     Part("text/html", "&ensp;&emsp;&thinsp;&#8195;&#x3000;&ZeroWidthSpace;&zwnj;") +
         Part("message/rfc822", "Subject: in\r\n\r\ninner"),
     "inner"},
    {"SecondPlainAfterABlankOne", Part("text/plain", " \t") + Part("text/plain", "words"), "words"},
    {"PlainBeforeHtmlWhateverTheirOrder",
     Part("text/html", "<p>html words</p>") + Part("text/plain", "plain words"), "plain words"},
    {"SpaceReferencesInsideWordsAreBlanks", Part("text/html", "a&ensp;b&#8203;c&#xA0;d"), "a bc d"},
    {"TextAttachmentIsNoText",
     Part("text/plain", "file contents", "Content-Disposition: attachment; filename=a.txt\r\n") +
         Part("text/plain", "words"),
     "words"},
    {"ForwardedHtmlBeforeADeeperPlain",
     Part("message/rfc822", "Content-Type: text/html\r\n\r\n<p>forwarded</p>") +
         Part("message/rfc822",
              "Content-Type: message/rfc822\r\n\r\nSubject: deeper\r\n\r\ndeeper plain"),
     "forwarded"},
};
class ShownText : public testing::TestWithParam<ShownCase> {};
TEST_P(ShownText, IsTheTextByEitherParser) {
  const std::string raw =
      "From: f@example.com\r\nTo: a@x.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
      GetParam().parts + "--b--\r\n";
  for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                       CEmailFieldExtractor::Parsers::kInternalOnly}) {
    EXPECT_EQ(CEmailFieldExtractor(raw, nullptr, parsers).GetTextBody(), GetParam().text);
  }
}
INSTANTIATE_TEST_SUITE_P(Mails, ShownText, testing::ValuesIn(kShown),
                         [](const auto& i) { return std::string(i.param.name); });

// An HTML-only mail that shows nothing has no text, never its markup.
TEST(CEmailFieldExtractor, HtmlShowingNothingIsNoText) {
  for (const char* html : {"<p>&nbsp;</p>", "<html><body><p>&#160;</p><br></body></html>",
                           "<!-- only a comment -->", "<img src=\"x.png\">"}) {
    const std::string raw = "From: f@example.com\r\nSubject: s\r\nContent-Type: text/html\r\n\r\n" +
                            std::string(html) + "\r\n";
    for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                         CEmailFieldExtractor::Parsers::kInternalOnly}) {
      const std::string text = CEmailFieldExtractor(raw, nullptr, parsers).GetTextBody();
      EXPECT_TRUE(text.find_first_not_of(" \r\n") == std::string::npos) << html << ": " << text;
    }
  }
}

// 10 MiB mails of the shapes that went to the mail library (5 to 29 s of processor time, up to
// 520 MB) and gave the raw MIME of a chain as the text: they are read by the own parser alone,
// and give the text they hold (a chain's is deeper than any parser searches: none, so the
// sender is told) or, for the header flood, the body.
TEST(CEmailFieldExtractor, LargeMailsOfEveryShapeAreReadWithoutTheLibrary) {
  constexpr size_t kLimit = 10u << 20;
  const auto repeated = [](const std::string& head, const std::string& unit,
                           const std::string& tail) {
    std::string mail = head;
    while (mail.size() + unit.size() + tail.size() + 1000 < kLimit) mail += unit;
    return mail + tail;
  };
  const std::string headers = "From: f@example.com\r\nTo: a@x.test\r\nSubject: s\r\n";
  const std::string inner = "From: i@example.com\r\nSubject: inner\r\n\r\ninner\r\n";
  const struct {
    const char* name;
    std::string mail;
    const char* text;
  } cases[] = {
      {"blank before the colon", repeated(headers, "Content-Type : message/rfc822\r\n\r\n", inner),
       ""},
      {"tab before the colon", repeated(headers, "Content-Type\t: message/rfc822\r\n\r\n", inner),
       ""},
      {"comment before the type",
       repeated(headers, "Content-Type: (fwd) message/rfc822\r\n\r\n", inner), ""},
      {"unquoted boundaries",
       repeated(headers,
                "Content-Type: multipart/mixed; boundary=b0\r\n\r\n--b0\r\n"
                "Content-Type: message/rfc822\r\n\r\n",
                inner),
       // One boundary for every level: beyond the depth searched its delimiters end the
       // deepest multipart searched, as the library reads them, so the last text is reached.
       "inner\r\n"},
      {"header flood", repeated(headers, "X-Flood: 0\r\n", "\r\nthe text\r\n"), "the text\r\n"},
      // Its mailboxes (one word, no comma) were counted as one: the library built them all.
      {"From group of many mailboxes",
       repeated("To: a@x.test\r\nSubject: s\r\nFrom: g:", "<a@b.test>", ";\r\n\r\nthe text\r\n"),
       "the text\r\n"},
  };
  char dir[] = "/tmp/velumo-extract-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.mail.size(), kLimit);
    const std::string path = std::string(dir) + "/trace.log";
    std::string text;
    {
      CLogFile log(path);
      log.EnableTimestamps(false);
      text = CEmailFieldExtractor(c.mail, &log).GetTextBody();
    }
    EXPECT_EQ(text, c.text);
    std::ifstream in(path);
    std::stringstream trace;
    trace << in.rdbuf();
    EXPECT_EQ(trace.str().find("ParseMessageCDOSYS Entry"), std::string::npos) << trace.str();
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
}

TEST(CEmailFieldExtractor, EmptyMailGivesEmptyFields) {
  CEmailFieldExtractor mail("", nullptr);
  EXPECT_EQ(mail.GetFrom(), "");
  EXPECT_EQ(mail.GetBody(), u"");
}

}  // namespace

namespace {

// A part is a text only by its type: an image or a PDF alone, as mail programs and phones send
// them, went out as an SMS of the file's bytes ("‰PNG...", a single part being its own text),
// or of the Subject alone; a text in a transfer encoding no one knows as its encoded bytes.
struct PartsCase {
  const char* name;
  std::string mail;
  bool onlyData;     // the sender hears that nothing can be sent
  const char* text;  // the text either parser gives
};
const std::string kPartsHead =
    "From: jo@sender.example\r\nTo: 447700900001@gw.example\r\n"
    "Subject: Photo\r\nMIME-Version: 1.0\r\n";
const PartsCase kParts[] = {
    {"SNailAttachmentOnly", ReadMail("attachment_only_s-nail.eml"), true, ""},
    {"SwaksAttachmentWithEmptyBody", ReadMail("attachment_empty_body_swaks.eml"), true, ""},
    {"ShareOfAPhotoAsTheOnlyPart", ReadMail("share_photo_single_part.eml"), true, ""},
    {"PdfAsTheOnlyPart",
     kPartsHead + "Content-Type: application/pdf\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                  "%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n",
     true, ""},
    {"TextInAnUnknownTransferEncoding",
     kPartsHead + "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-gzip64\r\n\r\n"
                  "H4sIAAAAAAAAA8tIzcnJBwCGphA2BQAAAA==\r\n",
     true, ""},
    {"OnlyTextOfAMultipartInAnUnknownTransferEncoding",
     kPartsHead + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                  "Content-Transfer-Encoding: x-uuencode-ish\r\n\r\nbegin 644 x\r\n--b--\r\n",
     true, ""},
    {"TextAsAnAttachmentAlone",
     kPartsHead + "Content-Type: text/plain\r\nContent-Disposition: attachment; "
                  "filename=notes.txt\r\n\r\nmy notes\r\n",
     true, ""},
    // Texts stay texts: beside a file, of another text type, in a known encoding, empty alone.
    {"TextBesideAnImage",
     kPartsHead + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
                  "image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--b\r\n"
                  "Content-Transfer-Encoding: 8BIT\r\n\r\nsee the photo\r\n--b--\r\n",
     false, "see the photo"},
    {"CalendarText", kPartsHead + "Content-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n", false,
     "BEGIN:VCALENDAR\r\n"},
    {"EmptyTextAlone", kPartsHead + "Content-Type: text/plain\r\n\r\n", false, ""},
};
class MailParts : public testing::TestWithParam<PartsCase> {};

TEST_P(MailParts, OnlyTextIsText) {
  const PartsCase& c = GetParam();
  for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                       CEmailFieldExtractor::Parsers::kInternalOnly}) {
    const CEmailFieldExtractor mail(c.mail, nullptr, parsers);
    EXPECT_EQ(mail.GetTextBody(), c.text);
    EXPECT_EQ(mail.OnlyData(), c.onlyData);
    EXPECT_FALSE(mail.TextUnreadable());
  }
}
INSTANTIATE_TEST_SUITE_P(Mails, MailParts, testing::ValuesIn(kParts),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// format=flowed (RFC 3676) as Thunderbird and Apple Mail (delsp=yes) write it: the SMS held
// " \r\n" mid-sentence, words cut in two, and the blanks stuffed before "From" and '>'.
struct FlowedCase {
  const char* name;
  const char* contentType;
  const char* body;
  const char* text;
};
const FlowedCase kFlowed[] = {
    {"SoftBreaksJoinTheParagraph", "text/plain; charset=UTF-8; format=flowed",
     "Meet me at the station at six, and bring \r\nthe tickets. \r\nThanks\r\n\r\nJo\r\n",
     "Meet me at the station at six, and bring the tickets. Thanks\r\n\r\nJo"},
    {"DelSpJoinsWordsCutInTwo", "text/plain; charset=utf-8; delsp=yes; format=flowed",
     "Meet me at the sta \r\ntion at six.\r\n", "Meet me at the station at six."},
    {"StuffedBlanksAreRemoved", "text/plain; format=flowed",
     " From the office: \r\n >not a quote\r\n  indented\r\n",
     "From the office: >not a quote\r\n indented"},
    {"QuotedParagraphsAndTheSignature", "text/plain; format=\"Flowed\"",
     "> You wrote this \r\n> in two lines\r\n>> deeper \r\nmine\r\n-- \r\nJo \r\n",
     "> You wrote this in two lines\r\n>> deeper\r\nmine\r\n-- \r\nJo"},
    // Without format=flowed a line's trailing blank is the sender's.
    {"FixedTextKeepsItsLines", "text/plain; charset=utf-8", "one \r\ntwo\r\n", "one \r\ntwo"},
};
class FlowedText : public testing::TestWithParam<FlowedCase> {};
TEST_P(FlowedText, IsReadAsItFlows) {
  const FlowedCase& c = GetParam();
  const std::string single = kPartsHead + "Content-Type: " + c.contentType + "\r\n\r\n" + c.body;
  const std::string inMultipart = kPartsHead +
                                  "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
                                  "Content-Type: " +
                                  c.contentType + "\r\n\r\n" + c.body + "--b--\r\n";
  for (const std::string& mail : {single, inMultipart}) {
    for (auto parsers : {CEmailFieldExtractor::Parsers::kLibraryThenInternal,
                         CEmailFieldExtractor::Parsers::kInternalOnly}) {
      CEmailFieldExtractor email(mail, nullptr, parsers);
      std::string text = email.GetTextBody();
      while (text.ends_with("\r\n")) text.resize(text.size() - 2);
      EXPECT_EQ(text, c.text);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Mails, FlowedText, testing::ValuesIn(kFlowed),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
