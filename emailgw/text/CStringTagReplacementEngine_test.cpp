#include "emailgw/text/CStringTagReplacementEngine.h"

#include <gtest/gtest.h>

#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"

namespace {

const CStringTagReplacementEngine::ValueTable kValues{{u"EmailFrom", u"jo@example.com"},
                                                      {u"EmailSubject", u"Hi"},
                                                      {u"EmailBody", u"Body <EmailFrom>"}};

struct TagCase {
  const char* name;
  const char16_t* tmpl;
  const char16_t* expected;
};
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
INSTANTIATE_TEST_SUITE_P(Templates, ReplaceTagsCases, testing::ValuesIn(kTagCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CEmailGWSMSMessageContentGenerator, DefaultTemplateCutsFromAndSubjectAt40) {
  const std::u16string from = u"a123456789b123456789c123456789d123456789@example.com";  // 52
  CEmailGWSMSMessageContentGenerator generator;
  EXPECT_EQ(generator.GenerateSMSText(u"F:<EmailFrom:40>\nS:<EmailSubject:40>\n<EmailBody>", from,
                                      u"Twelve chars", u"The whole body, ünïcode € too"),
            u"F:a123456789b123456789c123456789d123456789\nS:Twelve chars\n"
            u"The whole body, ünïcode € too");
}

}  // namespace
