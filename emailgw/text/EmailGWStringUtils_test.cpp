#include "emailgw/text/EmailGWStringUtils.h"

#include <gtest/gtest.h>

#include "foundation/payload/MessagePayload.h"
#include "foundation/util/StringUtils.h"

namespace {

struct SplitCase {
  const char* name;
  const char* field;
  const char* address;
  const char* display;
};
const SplitCase kSplitCases[] = {
    {"QuotedNameAndAngleAddress", "\"Jo Smith\" <jo@example.com>", "jo@example.com", "Jo Smith"},
    {"BareAddress", "jo@example.com", "jo@example.com", ""},
    {"AngleAddressOnly", "<jo@example.com>", "jo@example.com", ""},
    {"NameWithoutAt", "Jo Smith", "", ""},
    {"EscapedQuoteKept", "\"Jo \\\"JJ\\\" Smith\" <jo@example.com>", "jo@example.com",
     "Jo \"JJ\" Smith"},
    {"ApostrophesAroundRemoved", "'Jo Smith' <jo@example.com>", "jo@example.com", "Jo Smith"},
    {"ApostropheInsideKept", "\"Zoe O'Brien\" <z@example.ie>", "z@example.ie", "Zoe O'Brien"},
    {"EscapedApostropheKept", "\"Jo O\\'Neil\" <jo@example.com>", "jo@example.com", "Jo O'Neil"},
    // Read by hand, the name was the text before the last blank: none, "Jo", and the whole
    // field before the last address (a To of 1,001 numbers gave a name of 43 KB).
    {"OneWordNameAgainstBracket", "Jo<jo@example.com>", "jo@example.com", "Jo"},
    {"TwoWordNameAgainstBracket", "Jo Smith<jo@example.com>", "jo@example.com", "Jo Smith"},
    {"LastOfSeveral", "a@example.com, \"Bea\" <b%x@example.org>", "b%x@example.org", "Bea"},
    // Found no address at all.
    {"QuotedLocalPart", "\"System Administrator\"@example.com",
     "\"System Administrator\"@example.com", ""},
    {"GroupMember", "sms: Al <447700900001@gw.example>;", "447700900001@gw.example", "Al"},
    {"LocalPartAlone", "foo", "", ""},
};
class SplitEmailAddressCases : public testing::TestWithParam<SplitCase> {};
TEST_P(SplitEmailAddressCases, GivesAddressAndName) {
  std::string address = "old";
  std::string name = "old";
  SplitEmailAddress(GetParam().field, address, name);
  EXPECT_EQ(address, GetParam().address);
  EXPECT_EQ(name, GetParam().display);
}
INSTANTIATE_TEST_SUITE_P(Fields, SplitEmailAddressCases, testing::ValuesIn(kSplitCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(EmailGWStringUtils, FormatEmailAddressQuotesAndEscapesTheName) {
  EXPECT_EQ(FormatEmailAddress("jo@example.com", ""), "jo@example.com");
  EXPECT_EQ(FormatEmailAddress("jo@example.com", "  \r\n"), "jo@example.com");
  EXPECT_EQ(FormatEmailAddress("jo@example.com", " Jo \"JJ\" "),
            "\"Jo \\\"JJ\\\"\" <jo@example.com>");
  // A backslash is quoted too: a name that was "CORP\\jsmith" reads back as it was.
  EXPECT_EQ(FormatEmailAddress("js@example.com", "CORP\\jsmith"),
            "\"CORP\\\\jsmith\" <js@example.com>");
  // A name from an e-mail never carries a line break into a header.
  EXPECT_EQ(FormatEmailAddress("jo@example.com", "Jo\r\nBcc: x@evil.test"),
            "\"Jo  Bcc: x@evil.test\" <jo@example.com>");
}

TEST(EmailGWStringUtils, GetSubjectParameter) {
  EXPECT_EQ(GetSubjectParameter("To:123;To:456", "To"), "123");
  EXPECT_EQ(GetSubjectParameter("hello to:0770 123", "To"), "0770");
  EXPECT_EQ(GetSubjectParameter("Transport:2\tTo:1", "transport"), "2");
  // Only at the start or after a blank or a separator, never inside a longer word.
  EXPECT_EQ(GetSubjectParameter("Goto:99", "To"), "");
  EXPECT_EQ(GetSubjectParameter("Photo: 2 attached To: 0770", "To"), "0770");
  EXPECT_EQ(GetSubjectParameter("x,to:1", "To"), "1");
  EXPECT_EQ(GetSubjectParameter("MyTransport:3 Transport:2", "Transport"), "2");
  EXPECT_EQ(GetSubjectParameter("To:AbC", "TO"), "AbC");  // value in its own case
  EXPECT_EQ(GetSubjectParameter("To:", "To"), "");
  // The blanks after the colon were taken as the end of an empty value.
  EXPECT_EQ(GetSubjectParameter("To: 07700900201", "To"), "07700900201");
  EXPECT_EQ(GetSubjectParameter("To: \t 1; Transport: 2", "Transport"), "2");
  EXPECT_EQ(GetSubjectParameter("To:  ", "To"), "");
  EXPECT_EQ(GetSubjectParameter("no parameter", "To"), "");
  // Any blank as Unicode says, fullwidth forms as their ASCII characters.
  EXPECT_EQ(GetSubjectParameter("Hi\u00A0Transport:\u00A02\u20031", "Transport"), "2");
  EXPECT_EQ(GetSubjectParameter("Hi\u3000\uFF34\uFF52\uFF41nsport\uFF1A\uFF12", "Transport"), "2");
  EXPECT_EQ(GetSubjectParameter("Goto\u00A0x:1", "To"), "");
}

TEST(EmailGWStringUtils, FixBareLFs) {
  EXPECT_EQ(FixBareLFs(u"\na\r\nb\nc\r"), u"\r\na\r\nb\r\nc\r");
  EXPECT_EQ(FixBareLFs(u""), u"");
}

// The same digits as the UTF-16 road, malformed UTF-8 included.
TEST(EmailGWStringUtils, Utf8ToUnicodeHexIsTheWideTextsHex) {
  for (const std::string& text :
       {std::string(), std::string("Hi \r\n"), std::string("\xD0\xB4\xD0\xB0 \xE2\x82\xAC\xEF\xBF\xBF"),
        std::string("\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"), std::string("a\0b", 3),
        // Bad lead, lone continuation, truncated, overlong, a surrogate, past U+10FFFF.
        std::string("\xFF\x80\xC3\xE2\x82\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80z"),
        std::string("\xF0\x9F\x98")}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(Utf8ToUnicodeHex(text), UnicodeToHex(NarrowToWide(text)));
  }
  EXPECT_EQ(Utf8ToUnicodeHex("\xD0\xB4\xF0\x9F\x98\x80"), "0434D83DDE00");
}

TEST(EmailGWStringUtils, TruncateWide) {
  EXPECT_EQ(TruncateWide(u"abc", 0), u"");
  EXPECT_EQ(TruncateWide(u"abc", 2), u"ab");
  EXPECT_EQ(TruncateWide(u"abc", 3), u"abc");
  EXPECT_EQ(TruncateWide(u"abc", 10), u"abc");
  EXPECT_EQ(TruncateWide(u"abc", -1), u"abc");
}

TEST(EmailGWStringUtils, AddressesDomainsAndCase) {
  EXPECT_EQ(ExtractEmailAddresses("To a@x.com; \"B\" <b@y.org>, none, c@z"),
            (std::vector<std::string>{"a@x.com", "b@y.org", "c@z"}));
  EXPECT_TRUE(ExtractEmailAddresses("no address here").empty());
  EXPECT_EQ(GetEmailDomain("jo@example.com"), "example.com");
  EXPECT_EQ(GetEmailDomain("a@b@c"), "b@c");
  EXPECT_EQ(GetEmailDomain("example.com"), "example.com");
  // A quoted local part may hold an at sign: the domain follows the one that ends it.
  EXPECT_EQ(GetEmailDomain("\"jo@bank.example\"@evil.example"), "evil.example");
  std::string text = "pop3 Ä";
  EXPECT_EQ(ToUpperInPlace(text), "POP3 Ä");
}

}  // namespace
