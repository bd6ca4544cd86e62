#include "platform/mail/MailParser.h"

#include <gtest/gtest.h>

namespace {

struct HtmlCase {
  const char* name;
  const char* html;
  const char* text;
};
const HtmlCase kHtml[] = {
    {"MarkupDropped", "<b>bold</b> and <i>italic</i>", "bold and italic"},
    {"WhiteSpaceCollapsed", "a \r\n\t  b", "a b"},
    {"BreakAndParagraphs", "<p>one<br>two</p><p>three</p>", "one\ntwo\n\nthree"},
    {"ScriptStyleHeadComment",
     "<head><title>T</title></head><style>x{}</style><script>if (a<b) x();</script><!-- c -->text",
     "text"},
    // The no-break space stays beside the blank before it.
    {"Entities", "&lt;a&gt; &amp; &quot;q&quot; &#8364; &#x263A; &nbsp;x &unknown; & alone",
     "<a> & \"q\" € ☺  x &unknown; & alone"},
    {"ReferencesToNoCharacter", "&#0;&#xD800;&#x110000;&#128512;", "\uFFFD\uFFFD\uFFFD\U0001F600"},
    {"TableCells", "<table><tr><td>Host</td><td>db01</td></tr><tr><td>CPU</td></tr></table>",
     "Host db01\nCPU"},
    {"UnclosedTagEndsText", "text <b", "text"},
};
class HtmlToTextCases : public testing::TestWithParam<HtmlCase> {};
TEST_P(HtmlToTextCases, GivesPlainText) {
  EXPECT_EQ(platform::mail::HtmlToText(GetParam().html), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Html, HtmlToTextCases, testing::ValuesIn(kHtml),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(MailParser, DecodesHeadersAndTheBodyCharset) {
  platform::mail::ParsedMail mail;
  ASSERT_TRUE(platform::mail::ParseMail(
      "From: =?UTF-8?Q?Ren=C3=A9?= <rene@example.fr>\r\nTo: a@example.com\r\n"
      "Subject: caf=?ISO-8859-1?Q?=E9?=\r\n time\r\nDate: Mon, 2 Mar 2026 10:00:00 +0000\r\n"
      "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Preis: 5 \x80\r\n",
      mail));
  EXPECT_EQ(mail.from, "René <rene@example.fr>");
  EXPECT_EQ(mail.to, "a@example.com");
  EXPECT_EQ(mail.date, "Mon, 2 Mar 2026 10:00:00 +0000");
  EXPECT_EQ(mail.textBody, "Preis: 5 €\r\n");
}

}  // namespace

namespace {

TEST(MailParser, AddressListGivesEachMailboxWithItsName) {
  using platform::mail::MailAddress;
  const auto list = [](const char* field) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const MailAddress& a : platform::mail::ParseAddressList(field))
      out.emplace_back(a.name, a.address);
    return out;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A name that looks like an address is a name.
  EXPECT_EQ(list("\"ceo@bank.example\" <attacker@evil.example>"),
            (Pairs{{"ceo@bank.example", "attacker@evil.example"}}));
  EXPECT_EQ(list("eve@evil.org, Jo <jo@example.com>"),
            (Pairs{{"", "eve@evil.org"}, {"Jo", "jo@example.com"}}));
  EXPECT_EQ(list("Team: a@x.test, b@y.test;"), (Pairs{{"", "a@x.test"}, {"", "b@y.test"}}));
  EXPECT_EQ(list("=?utf-8?q?J=C3=B6rg?= <j@de.test>"), (Pairs{{"J\xC3\xB6rg", "j@de.test"}}));
  EXPECT_TRUE(list("").empty());
}

}  // namespace
