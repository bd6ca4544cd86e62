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

// The From's mailboxes as the library read them, for every form RFC 5322 allows; the To as
// text reads back as the same mailboxes. The library's list written by the library read
// "CORP\\jsmith <js@example.com>" (no mailbox) and "Jo "JJ" <jo@...>" (another name).
TEST(MailParser, SendersAreTheLibrarysReadingAndTheFieldTextsReadBackTheSame) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* field;
    Pairs mailboxes;  // name, address
  } cases[] = {
      {"\"CORP\\\\jsmith\" <js@example.com>", {{"CORP\\jsmith", "js@example.com"}}},
      {"\"Jo \\\"JJ\\\"\" <jo@example.com>", {{"Jo \"JJ\"", "jo@example.com"}}},
      {"\"Smith, Jo @ HQ\" <jo@example.com>", {{"Smith, Jo @ HQ", "jo@example.com"}}},
      {"jo@example.com (Jo (the \\(boss\\)) Smith)", {{"Jo (the (boss)) Smith", "jo@example.com"}}},
      {"=?utf-8?q?J=C3=B6rg?= <j@example.com>", {{"J\xC3\xB6rg", "j@example.com"}}},
      {"=?utf-8?b?R3LDvMOfZSA=?= =?utf-8?b?YXVz?= <g@example.com>",
       {{"Gr\xC3\xBC\xC3\x9F" "e aus", "g@example.com"}}},
      {"Staff: a@example.com, \"B, b\" <b@example.com>;, c@example.com",
       {{"", "a@example.com"}, {"B, b", "b@example.com"}, {"", "c@example.com"}}},
      {"Jo <@a.example,@b.example:jo@example.com>", {{"Jo", "jo@example.com"}}},
      {"jo . smith @ example . com", {{"", "jo.smith@example.com"}}},
      {"Jo Q. Public <jo@example.com>", {{"Jo Q. Public", "jo@example.com"}}},
      {"\"System Administrator\"@example.com", {{"", "\"System Administrator\"@example.com"}}},
      // Words alone are no mailbox, however they are encoded: joined, these read as one.
      {"=?utf-8?q?a?= =?utf-8?q?b?=", {}},
      {"Undisclosed recipients:;", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    platform::mail::ParsedMail mail;
    ASSERT_TRUE(platform::mail::ParseMail(std::string("From: ") + c.field + "\r\nTo: " + c.field +
                                              "\r\nSubject: s\r\n\r\nbody\r\n",
                                          mail));
    Pairs senders;
    for (const auto& m : mail.senders) senders.emplace_back(m.name, m.address);
    EXPECT_EQ(senders, c.mailboxes);
    Pairs to;
    for (const auto& m : platform::mail::ParseAddressList(mail.to)) to.emplace_back(m.name, m.address);
    EXPECT_EQ(to, c.mailboxes) << mail.to;
    EXPECT_EQ(mail.from, mail.to);
  }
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
