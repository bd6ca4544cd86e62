/*
 * Checks the template engine and the SMS generator built on it. The table of cases runs small
 * templates against the shared kValues through the string overload, one test a row. The last test
 * uses the sink overload with a large UTF-8 value and checks both the pieces and the text they
 * form.
 */
#include "emailgw/text/CStringTagReplacementEngine.h"

#include <gtest/gtest.h>

#include <vector>

#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"
#include "platform/text/Utf8.h"

namespace {

// The body holds a tag on purpose: it must come out as written although EmailFrom is in the table.
const CStringTagReplacementEngine::ValueTable kValues{{u"EmailFrom", u"jo@example.com"},
                                                      {u"EmailSubject", u"Hi"},
                                                      {u"EmailBody", u"Body <EmailFrom>"}};

struct TagCase {
  const char* name;
  const char16_t* tmpl;
  const char16_t* expected;
};
// In " +3x" the blank and the sign are skipped and reading stops at the x, so the length is 3 and
// "jo@" remains.
const TagCase kTagCases[] = {
    {"WholeValue", u"[<EmailSubject>]", u"[Hi]"},
    {"CutToLength", u"<EmailFrom:2>", u"jo"},
    {"LengthZero", u"a<EmailFrom:0>b", u"ab"},
    {"LengthNotANumber", u"a<EmailFrom:x>b", u"ab"},
    {"NegativeLengthWhole", u"<EmailFrom:-3>", u"jo@example.com"},
    {"LengthWithBlankAndSign", u"<EmailFrom: +3x>", u"jo@"},
    {"LengthBeyondValue", u"<EmailSubject:40>", u"Hi"},
    {"OtherCaseStays", u"<emailbody>", u"<emailbody>"},
    {"ReportTagStays", u"<TextMessage><EmailSubject>", u"<TextMessage>Hi"},
    {"OpenerWithoutCloser", u"a < b", u"a < b"},
    {"OpenerBeforeOpener", u"1 < 2 <EmailSubject>", u"1 < 2 Hi"},
    {"LoneOpenerThenTag", u"<<EmailSubject>", u"<Hi"},
    {"OpenerLast", u"<EmailSubject> <", u"Hi <"},
    {"Empty", u"", u""},
    {"NoTags", u"plain text", u"plain text"},
    {"ValueNotReplacedAgain", u"<EmailBody>", u"Body <EmailFrom>"},
    {"ColonAfterCloser", u"<EmailSubject>:5>", u"Hi:5>"},
};
class ReplaceTagsCases : public testing::TestWithParam<TagCase> {};
TEST_P(ReplaceTagsCases, FillsTheTemplate) {
  CStringTagReplacementEngine engine;
  EXPECT_EQ(engine.ReplaceTags(GetParam().tmpl, kValues), GetParam().expected);
}
// The row's name becomes part of the test's name, so it must be unique and hold only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Templates, ReplaceTagsCases, testing::ValuesIn(kTagCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CEmailGWSMSMessageContentGenerator, DefaultTemplateCutsFromAndSubjectAt40) {
  // Four groups of ten come before the '@', so a cut at 40 removes exactly the 12 units of
  // "@example.com".
  const std::u16string from = u"a123456789b123456789c123456789d123456789@example.com";  // 52
  CEmailGWSMSMessageContentGenerator generator;
  EXPECT_EQ(generator.GenerateSMSText(u"F:<EmailFrom:40>\nS:<EmailSubject:40>\n<EmailBody>", from,
                                      u"Twelve chars", u"The whole body, ünïcode € too"),
            u"F:a123456789b123456789c123456789d123456789\nS:Twelve chars\n"
            u"The whole body, ünïcode € too");
}

// A large value goes out in pieces, so that a caller need never hold the text whole: joined,
// they are the text; none is longer than kPieceUnits or parts a surrogate pair.
TEST(CStringTagReplacementEngine, HandsALargeValueOutInPieces) {
  std::string body;
  // Each round adds 6 bytes that become 4 UTF-16 units, 20000 units in all.
  for (int i = 0; i < 5000; ++i) body += "ab\xF0\x9F\x98\x80";  // a pair after two letters
  const CStringTagReplacementEngine::ValueTable values{
      {u"EmailBody", CStringTagReplacementEngine::Value::FromUtf8(body)}};
  CStringTagReplacementEngine engine;
  std::vector<std::u16string> pieces;
  engine.ReplaceTags(u"[<EmailBody>]", values,
                     [&pieces](std::u16string_view piece) { pieces.emplace_back(piece); });
  std::u16string joined;
  for (const std::u16string& piece : pieces) {
    EXPECT_LE(piece.size(), CStringTagReplacementEngine::kPieceUnits);
    // A piece ending in a high surrogate would have split a pair. back() needs a non-empty piece,
    // and the engine hands out no empty ones.
    EXPECT_FALSE(piece.back() >= 0xD800 && piece.back() <= 0xDBFF);
    joined += piece;
  }
  EXPECT_EQ(joined, u"[" + platform::text::Utf8ToUtf16(body) + u"]");
  // The 20000 units split into four pieces of 4096 and one of 3616.
  EXPECT_EQ(pieces.size(), 7u);  // "[", five of the value, "]"
}

}  // namespace
