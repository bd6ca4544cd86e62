#include "platform/mail/MailParser.h"

#include <gtest/gtest.h>

namespace {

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
