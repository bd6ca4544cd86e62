// RFC 2047 encoded-words held against Python's reading (email.header: decode_header and
// make_header), the interpreter found at configure time.
#include "platform/mail/EncodedWords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/mail/MailParser.h"
#include "tools/testpeers/ChildProcess.h"

namespace {

using platform::mail::ParseAddressList;
using platform::mail::ParsedMail;
using platform::mail::ParseMail;

std::string SubjectOf(const std::string& value) {
  ParsedMail mail;
  EXPECT_TRUE(ParseMail("From: a@b.test\r\nSubject: " + value + "\r\n\r\nx\r\n", mail));
  return mail.subject;
}

// Values Python reads; each is held against its reading.
const std::vector<std::string> kReadByPython = {
    // Padded base64 words one after another: all after the first was lost.
    "To:07700900995 =?utf-8?b?R3LDvMOfZSA=?= =?utf-8?b?YXVzIE3DvG5jaGVuLCA=?= "
    "=?utf-8?q?caf=C3=A9_?= =?utf-8?b?5ryi5a2XIGVuZGU=?=",
    "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?=",
    "=?utf-8?B?w6k=?=\r\n =?UTF-8?B?w6k=?=\r\n\t=?utf-8?b?w6k=?=",
    // A character split between words, of one encoding and of two.
    "=?utf-8?q?caf=C3?= =?utf-8?q?=A9?=",
    "=?utf-8?q?caf=C3?= =?utf-8?b?qQ==?=",
    "=?utf-8?b?5ryi?= =?utf-8?b?5a2X?=",
    "=?utf-8?b?5ryi5a0=?= =?utf-8?b?lw==?=",
    // Mixed charsets, each converted on its own; blanks between words are none.
    "=?iso-8859-1?q?caf=E9?= =?utf-8?b?IOKCrA==?=",
    "=?iso-8859-1?q?Gr=FC=DFe?= =?koi8-r?b?8NLJ18XU?= =?utf-8?q?!?=",
    "=?windows-1252?q?=80_5?= und =?iso-8859-15?q?=A4_6?=",
    // Words among plain words, an unpadded word, Q's blanks and escapes.
    "a =?utf-8?q?b?= c",
    "=?utf-8?q?a_b?==?utf-8?q?c?=",
    "=?utf-8?b?YQ?=",
    "=?utf-8?b?YWI?= tail",
    "=?utf-8?q?x=ZZ?=",
    "=?us-ascii?q?100=25_sure?=",
    "plain text only",
};

const char kPythonReading[] = R"(
import sys
from email.header import decode_header, make_header
with open(sys.argv[2], 'w') as out:
    for line in open(sys.argv[1]).read().split():
        value = bytes.fromhex(line).decode()
        out.write(str(make_header(decode_header(value))).encode().hex() + '\n')
)";

TEST(EncodedWords, SubjectsReadAsPythonReadsThem) {
  if (access(VELUMO_PYTHON3, X_OK) != 0)
    GTEST_SKIP() << VELUMO_PYTHON3 << " is missing: encoded-words not held against Python's";
  testpeers::TempDir dir;
  const auto hex = [](const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
    return out;
  };
  {
    std::ofstream values(dir.Path() + "/values");
    for (const std::string& value : kReadByPython) values << hex(value) << '\n';
  }
  ASSERT_EQ(testpeers::RunToEnd({VELUMO_PYTHON3, "-c", kPythonReading, dir.Path() + "/values",
                                 dir.Path() + "/read"}),
            0);
  std::ifstream read(dir.Path() + "/read");
  std::vector<std::string> readings;
  for (std::string line; std::getline(read, line);) {
    std::string text;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    readings.push_back(text);
  }
  ASSERT_EQ(readings.size(), kReadByPython.size());
  for (size_t i = 0; i < readings.size(); ++i) {
    EXPECT_EQ(SubjectOf(kReadByPython[i]), readings[i]) << kReadByPython[i];
  }
}

// Words Python refuses: what is no base64 is left as written, blanks and all; a charset no
// converter knows is the library's (its bytes read as text).
TEST(EncodedWords, WordsThatAreNoneAreLeftAsWritten) {
  EXPECT_EQ(SubjectOf("=?utf-8?b?invalid!?="), "=?utf-8?b?invalid!?=");
  EXPECT_EQ(SubjectOf("=?utf-8?q?a?= =?utf-8?b?in!va?= =?utf-8?q?b?= x"),
            "a =?utf-8?b?in!va?= b x");
  EXPECT_EQ(SubjectOf("=?utf-8?b?Y?= end"), "=?utf-8?b?Y?= end");
  EXPECT_EQ(SubjectOf("=?x-unknown?q?abc?= =?x-unknown?q?def?="), "abcdef");
  EXPECT_FALSE(platform::mail::JoinEncodedWords("=?utf-8?q?one?= plain =?utf-8?b?w6k=?="));
}

// Display names are read by the same rule, in the fields and in an address list.
TEST(EncodedWords, DisplayNamesKeepEveryWord) {
  const std::string name = "=?utf-8?b?R3LDvMOfZSA=?= =?utf-8?b?YXVzIE3DvG5jaGVu?=";
  ParsedMail mail;
  ASSERT_TRUE(ParseMail("From: " + name + " <jo@x.test>\r\nTo: " + name +
                            " <447700900001@gw.test>, b@x.test\r\nCc: " + name +
                            " <c@x.test>\r\nSubject: s\r\n\r\nx\r\n",
                        mail));
  EXPECT_EQ(mail.from, "Grüße aus München <jo@x.test>");
  EXPECT_EQ(mail.to, "Grüße aus München <447700900001@gw.test>, b@x.test");
  EXPECT_EQ(mail.cc, "Grüße aus München <c@x.test>");
  const auto list = ParseAddressList(name + " <jo@x.test>, \"" + name + "\" <k@x.test>");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Grüße aus München");
  EXPECT_EQ(list[1].name, "Grüße aus München");
}

}  // namespace
