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

#include <gmime/gmime.h>

namespace {

// The library keeps a Subject three times (its raw value, its decoded value, the message's
// copy): a Subject longer than 64 KiB is read beside it, as the library reads one (its own
// unfolding and decoding of the value), and the library reads the rest of the mail.
TEST(MailParser, LongSubjectReadsAsTheLibraryReadsIt) {
  const std::string words(70 * 1024, 'w');
  const std::string values[] = {
      " " + words,
      "\t" + words + " \r\n\t second line  ",
      "  " + words + "\r\n  \r\n tail",
      " " + words + " caf\xC3\xA9",
      " " + words + " =?utf-8?q?caf=C3=A9?=",
  };
  g_mime_init();
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(words.size()));
    platform::mail::ParsedMail mail;
    ASSERT_TRUE(platform::mail::ParseMail(
        "From: a@b.test\r\nSubject:" + value + "\r\nTo: 447700900001@gw.test\r\n\r\nbody\r\n",
        mail));
    char* unfolded = g_mime_utils_header_unfold(value.c_str());
    char* decoded = g_mime_utils_header_decode_text(nullptr, unfolded);
    EXPECT_EQ(mail.subject, decoded);
    g_free(decoded);
    g_free(unfolded);
    EXPECT_EQ(mail.to, "447700900001@gw.test");
    EXPECT_EQ(mail.textBody, "body\r\n");
  }
}

}  // namespace
