#include "emailgw/smtplistener/SmtpDialogue.h"

#include <gtest/gtest.h>

namespace {

using emailgw::smtplistener::SmtpDialogue;
using emailgw::smtplistener::SmtpLimits;

struct Delivered {
  std::string recipients;
  std::string message;
};

// The code of a reply's last line.
std::string LastCode(const std::string& reply) {
  size_t start = reply.rfind("\r\n", reply.size() - 3);
  return reply.substr(start == std::string::npos ? 0 : start + 2, 3);
}

// Runs the lines through a fresh dialogue; the first three characters of each reply line.
std::vector<std::string> Codes(const std::vector<std::string>& lines, std::vector<Delivered>* out = nullptr,
                               SmtpLimits limits = {}) {
  SmtpDialogue d("gw.test", limits, [&](const std::string& r, const std::string& m) {
    if (out) out->push_back({r, m});
    return true;
  });
  std::vector<std::string> codes;
  for (const std::string& line : lines) {
    std::string reply = d.OnLine(line + "\r\n");
    if (!reply.empty()) codes.push_back(LastCode(reply));
  }
  return codes;
}

struct OrderCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> codes;
};
const OrderCase kOrder[] = {
    {"MailBeforeHelo", {"MAIL FROM:<a@x>"}, {"503"}},
    {"RcptBeforeMail", {"EHLO c", "RCPT TO:<b@y>"}, {"250", "503"}},
    {"DataWithoutRecipients", {"HELO c", "MAIL FROM:<a@x>", "DATA"}, {"250", "250", "503"}},
    {"NestedMail", {"HELO c", "MAIL FROM:<a@x>", "MAIL FROM:<a@x>"}, {"250", "250", "503"}},
    {"RsetEndsTheTransaction", {"HELO c", "MAIL FROM:<a@x>", "RSET", "RCPT TO:<b@y>"}, {"250", "250", "250", "503"}},
    {"Unknown", {"WHAT now"}, {"500"}},
    {"NotOffered", {"STARTTLS", "AUTH PLAIN", "EXPN list"}, {"502", "502", "502"}},
    {"HeloWithoutName", {"HELO"}, {"501"}},
    {"MailSyntax", {"HELO c", "MAIL <a@x>", "MAIL FROM:<a@x"}, {"250", "501", "501"}},
    {"NullSenderAccepted", {"HELO c", "MAIL FROM:<>"}, {"250", "250"}},
    {"SizeAboveTheLimit", {"EHLO c", "MAIL FROM:<a@x> SIZE=99999999999"}, {"250", "552"}},
    {"UnknownMailParameter", {"EHLO c", "MAIL FROM:<a@x> XFOO=1"}, {"250", "555"}},
    {"EmptyRecipient", {"HELO c", "MAIL FROM:<a@x>", "RCPT TO:<>"}, {"250", "250", "501"}},
    {"HousekeepingAnyTime", {"NOOP", "VRFY someone", "HELP", "QUIT"}, {"250", "252", "214", "221"}},
};
class SmtpDialogueOrder : public testing::TestWithParam<OrderCase> {};
TEST_P(SmtpDialogueOrder, Replies) { EXPECT_EQ(Codes(GetParam().lines), GetParam().codes); }
INSTANTIATE_TEST_SUITE_P(Cases, SmtpDialogueOrder, testing::ValuesIn(kOrder),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SmtpDialogue, TooManyRecipientsAndOversizeMessageAreRefused) {
  SmtpLimits limits;
  limits.maxRecipients = 2;
  limits.maxMessageSize = 10;
  std::vector<Delivered> delivered;
  EXPECT_EQ(Codes({"HELO c", "MAIL FROM:<a@x>", "RCPT TO:<1@y>", "RCPT TO:<2@y>", "RCPT TO:<3@y>", "DATA",
                   "0123456789abc", ".", "MAIL FROM:<a@x>", "RCPT TO:<1@y>", "DATA", "short", "."},
                  &delivered, limits),
            (std::vector<std::string>{"250", "250", "250", "250", "452", "354", "552", "250", "250", "354", "250"}));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].recipients, "1@y");
  EXPECT_EQ(delivered[0].message, "short\r\n");
}

TEST(SmtpDialogue, OverlongCommandLineIsRefusedAndTheSessionGoesOn) {
  SmtpDialogue d("gw.test", {}, [](const std::string&, const std::string&) { return true; });
  EXPECT_EQ(d.OnOverlongLine(), "500 Line too long\r\n");
  EXPECT_EQ(d.OnLine("HELO c\r\n"), "250 gw.test\r\n");
}

TEST(SmtpDialogue, FailedDeliveryAnswers451) {
  SmtpDialogue d("gw.test", {}, [](const std::string&, const std::string&) { return false; });
  for (const char* line : {"HELO c\r\n", "MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n", "text\r\n"})
    d.OnLine(line);
  EXPECT_EQ(d.OnLine(".\r\n"), "451 Requested action aborted: local error in processing\r\n");
}

}  // namespace
