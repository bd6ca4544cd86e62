#include "emailgw/smtplistener/SmtpDialogue.h"

#include <gtest/gtest.h>

namespace {

using emailgw::smtplistener::SmtpDialogue;
using emailgw::smtplistener::SmtpLimits;

struct Delivered {
  std::string recipients;
  std::string message;
  std::string returnPath;  // of the Return-Path line in front of the message
};

// A delivery as the dialogue made it, its Return-Path line taken apart.
Delivered Split(const std::string& recipients, const std::string& message) {
  const size_t end = message.find("\r\n");
  EXPECT_TRUE(message.starts_with("Return-Path: <") && end != std::string::npos) << message;
  if (end == std::string::npos) return {recipients, message, ""};
  return {recipients, message.substr(end + 2), message.substr(13, end - 13)};
}

// The code of a reply's last line.
std::string LastCode(const std::string& reply) {
  size_t start = reply.rfind("\r\n", reply.size() - 3);
  return reply.substr(start == std::string::npos ? 0 : start + 2, 3);
}

// Runs the lines through a fresh dialogue; the first three characters of each reply line.
std::vector<std::string> Codes(const std::vector<std::string>& lines,
                               std::vector<Delivered>* out = nullptr, SmtpLimits limits = {}) {
  SmtpDialogue d("gw.test", limits, [&](const std::string& r, const std::string& m) {
    if (out) out->push_back(Split(r, m));
    return SmtpDialogue::Delivery::kTaken;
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
    {"RsetEndsTheTransaction",
     {"HELO c", "MAIL FROM:<a@x>", "RSET", "RCPT TO:<b@y>"},
     {"250", "250", "250", "503"}},
    {"Unknown", {"WHAT now"}, {"500"}},
    {"NotOffered", {"STARTTLS", "AUTH PLAIN", "EXPN list"}, {"502", "502", "502"}},
    {"HeloWithoutName", {"HELO"}, {"501"}},
    {"MailSyntax", {"HELO c", "MAIL <a@x>", "MAIL FROM:<a@x"}, {"250", "501", "501"}},
    {"NullSenderAccepted", {"HELO c", "MAIL FROM:<>"}, {"250", "250"}},
    // A MAIL FROM without any path was taken (250).
    {"MailWithoutPath", {"HELO c", "MAIL FROM:", "MAIL FROM:  "}, {"250", "501", "501"}},
    {"SizeAboveTheLimit", {"EHLO c", "MAIL FROM:<a@x> SIZE=99999999999"}, {"250", "552"}},
    {"UnknownMailParameter", {"EHLO c", "MAIL FROM:<a@x> XFOO=1"}, {"250", "555"}},
    {"EmptyRecipient", {"HELO c", "MAIL FROM:<a@x>", "RCPT TO:<>"}, {"250", "250", "501"}},
    {"HousekeepingAnyTime", {"NOOP", "VRFY someone", "HELP", "QUIT"}, {"250", "252", "214", "221"}},
};
class SmtpDialogueOrder : public testing::TestWithParam<OrderCase> {};
TEST_P(SmtpDialogueOrder, Replies) { EXPECT_EQ(Codes(GetParam().lines), GetParam().codes); }
INSTANTIATE_TEST_SUITE_P(Cases, SmtpDialogueOrder, testing::ValuesIn(kOrder),
                         [](const auto& i) { return std::string(i.param.name); });

// RFC 5321 4.1.2 paths and what clients write beside them; the recipients as delivered. Quoted
// local parts were refused ("501 Syntax: MAIL FROM:<address>"), and a quoted ';' or ',' would
// have split the list the processor reads.
struct PathCase {
  const char* name;
  std::string mail;  // the MAIL argument
  std::string rcpt;  // the RCPT argument
  std::vector<std::string> codes;
  std::string recipients;  // as delivered, when the mail is taken
  std::string returnPath;  // the Return-Path in front of it
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }
const PathCase kPaths[] = {
    {"QuotedLocalParts",
     "FROM:<\"System Administrator\"@example.com>",
     "TO:<\"07700 900123\"@gw.test>",
     {"250", "250", "250"},
     "\"07700 900123\"@gw.test",
     "<\"System Administrator\"@example.com>"},
    {"QuotedSpecialsAndPairs",
     "FROM:<\"a\\\"b\"@x.test>",
     "TO:<\"a;b, <c>\"@gw.test>",
     {"250", "250", "250"},
     "\"a;b, <c>\"@gw.test",
     "<\"a\\\"b\"@x.test>"},
    {"NullSender", "FROM:<>", "TO:<4911@gw.test>", {"250", "250", "250"}, "4911@gw.test", "<>"},
    {"SourceRouteIgnored",
     "FROM:<@a.test,@b.test:jo@x.test>",
     "TO:<@relay.test:4911@gw.test>",
     {"250", "250", "250"},
     "4911@gw.test",
     "<jo@x.test>"},
    {"AddressLiteral",
     "FROM:<jo@[192.0.2.1]>",
     "TO:<4911@[IPv6:2001:db8::1]>",
     {"250", "250", "250"},
     "4911@[IPv6:2001:db8::1]",
     "<jo@[192.0.2.1]>"},
    {"PostmasterAndParameters",
     "FROM:<jo@x.test> BODY=8BITMIME",
     "TO:<Postmaster>",
     {"250", "250", "250"},
     "Postmaster",
     "<jo@x.test>"},
    {"BlankAfterTheColonAndNoBrackets",
     "FROM: <jo@x.test>",
     "TO: 4911@gw.test",
     {"250", "250", "250"},
     "4911@gw.test",
     "<jo@x.test>"},
    {"NullRecipient", "FROM:<jo@x.test>", "TO:<>", {"250", "250", "501"}, "", ""},
    {"UnquotedBlank",
     "FROM:<System Administrator@example.com>",
     "TO:<4911@gw.test>",
     {"250", "501", "503"},
     "",
     ""},
    {"UnquotedSeparator", "FROM:<jo@x.test>", "TO:<a;b@gw.test>", {"250", "250", "501"}, "", ""},
    {"UnclosedQuote", "FROM:<\"jo@x.test>", "TO:<4911@gw.test>", {"250", "501", "503"}, "", ""},
    {"ControlCharacterInAQuotedString",
     "FROM:<\"j\x01o\"@x.test>",
     "TO:<4911@gw.test>",
     {"250", "501", "503"},
     "",
     ""},
    {"EmptyDomain", "FROM:<jo@>", "TO:<4911@gw.test>", {"250", "501", "503"}, "", ""},
    {"TextAfterThePath", "FROM:<jo@x.test>x", "TO:<4911@gw.test>", {"250", "501", "503"}, "", ""},
};
class SmtpDialoguePaths : public testing::TestWithParam<PathCase> {};
TEST_P(SmtpDialoguePaths, AreReadAsRfc5321Writes) {
  std::vector<Delivered> delivered;
  std::vector<std::string> codes =
      Codes({"EHLO c", "MAIL " + GetParam().mail, "RCPT " + GetParam().rcpt, "DATA", "x", "."},
            &delivered);
  if (GetParam().recipients.empty()) {
    codes.resize(std::min<size_t>(codes.size(), 3));
    EXPECT_TRUE(delivered.empty());
  } else {
    EXPECT_EQ(codes, (std::vector<std::string>{"250", "250", "250", "354", "250"}));
    codes.resize(3);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].recipients, GetParam().recipients);
    EXPECT_EQ(delivered[0].returnPath, GetParam().returnPath);
  }
  EXPECT_EQ(codes, GetParam().codes);
}
INSTANTIATE_TEST_SUITE_P(Paths, SmtpDialoguePaths, testing::ValuesIn(kPaths),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SmtpDialogue, RecipientsAreDeliveredAsAnAddressList) {
  std::vector<Delivered> delivered;
  Codes({"HELO c", "MAIL FROM:<a@x>", "RCPT TO:<1@y>", "RCPT TO:<\"2, 3\"@y>", "DATA", "x", "."},
        &delivered);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].recipients, "1@y, \"2, 3\"@y");
}

TEST(SmtpDialogue, TooManyRecipientsAndOversizeMessageAreRefused) {
  SmtpLimits limits;
  limits.maxRecipients = 2;
  limits.maxMessageSize = 10;
  std::vector<Delivered> delivered;
  EXPECT_EQ(
      Codes({"HELO c", "MAIL FROM:<a@x>", "RCPT TO:<1@y>", "RCPT TO:<2@y>", "RCPT TO:<3@y>", "DATA",
             "0123456789abc", ".", "MAIL FROM:<a@x>", "RCPT TO:<1@y>", "DATA", "short", "."},
            &delivered, limits),
      (std::vector<std::string>{"250", "250", "250", "250", "452", "354", "552", "250", "250",
                                "354", "250"}));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].recipients, "1@y");
  EXPECT_EQ(delivered[0].message, "short\r\n");
}

// Hands the bytes to the dialogue line by line, split after each LF as the session does; the
// replies in a row.
std::string Feed(SmtpDialogue& d, std::string_view bytes) {
  std::string replies;
  while (!bytes.empty()) {
    size_t end = std::min(bytes.find('\n'), bytes.size() - 1);
    replies += d.OnLine(bytes.substr(0, end + 1));
    bytes.remove_prefix(end + 1);
  }
  return replies;
}

struct SmugglingCase {
  const char* name;
  const char* data;     // after DATA
  const char* message;  // what the one mail holds
};
const SmugglingCase kSmuggling[] = {
    {"BareLfDotCrlf",
     "first\n.\r\nMAIL FROM:<boss@x>\r\nRCPT TO:<999@gw>\r\nDATA\r\nsecond\r\n.\r\n",
     "first\n.\r\nMAIL FROM:<boss@x>\r\nRCPT TO:<999@gw>\r\nDATA\r\nsecond\r\n"},
    {"BareLfDotBareLf", "first\n.\nMAIL FROM:<boss@x>\nRCPT TO:<999@gw>\nDATA\nsecond\r\n.\r\n",
     "first\n.\nMAIL FROM:<boss@x>\nRCPT TO:<999@gw>\nDATA\nsecond\r\n"},
    // A dot at a line start loses its stuffing dot; the bare LF after it stays text.
    {"CrlfDotBareLf",
     "first\r\n.\nMAIL FROM:<boss@x>\r\nRCPT TO:<999@gw>\r\nDATA\r\nsecond\r\n.\r\n",
     "first\r\n\nMAIL FROM:<boss@x>\r\nRCPT TO:<999@gw>\r\nDATA\r\nsecond\r\n"},
    {"BareCrDotCrlf",
     "first\r.\r\nMAIL FROM:<boss@x>\r\nRCPT TO:<999@gw>\r\nDATA\r\nsecond\r\n.\r\n",
     "first\r.\r\nMAIL FROM:<boss@x>\r\nRCPT TO:<999@gw>\r\nDATA\r\nsecond\r\n"},
};
class SmtpDialogueSmuggling : public testing::TestWithParam<SmugglingCase> {};
// A bare LF before the dot ended the data, so the text after it became a second mail from a
// sender nobody checked.
TEST_P(SmtpDialogueSmuggling, OnlyCrlfDotCrlfEndsTheMessage) {
  std::vector<Delivered> delivered;
  SmtpDialogue d("gw.test", {}, [&](const std::string& r, const std::string& m) {
    delivered.push_back(Split(r, m));
    return SmtpDialogue::Delivery::kTaken;
  });
  Feed(d, "EHLO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<111@gw>\r\nDATA\r\n");
  EXPECT_EQ(Feed(d, GetParam().data), "250 OK: message accepted\r\n");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].recipients, "111@gw");
  EXPECT_EQ(delivered[0].message, GetParam().message);
  EXPECT_FALSE(d.InData());
}
INSTANTIATE_TEST_SUITE_P(Cases, SmtpDialogueSmuggling, testing::ValuesIn(kSmuggling),
                         [](const auto& i) { return std::string(i.param.name); });

// Command lines longer than the limit that reached the dialogue whole were taken (250).
TEST(SmtpDialogue, CommandLinesLongerThanTheLimitAreRefused) {
  const std::string pad1000 = std::string(1000 - 7, 'x');  // "NOOP " + pad + CRLF: 1000 bytes
  EXPECT_EQ(Codes({"NOOP " + pad1000, "NOOP " + pad1000 + "x", "NOOP " + std::string(16000, 'x'),
                   "HELO c", "MAIL FROM:<a@x>", "RCPT TO:<" + std::string(1000, 'r') + "@y>",
                   "RCPT TO:<b@y>"}),
            (std::vector<std::string>{"250", "500", "500", "250", "250", "500", "250"}));
}

TEST(SmtpDialogue, OverlongLinesAreRefusedOnceAndTheirRestDropped) {
  SmtpDialogue d("gw.test", {}, [](const std::string&, const std::string&) {
    return SmtpDialogue::Delivery::kTaken;
  });
  EXPECT_EQ(d.OnOverlongLine(), "500 Line too long\r\n");
  EXPECT_EQ(d.OnOverlongLine(), "");
  EXPECT_EQ(d.OnLine("QUIT\r\n"), "");  // the line's rest, not a command
  EXPECT_EQ(Feed(d, "HELO c\r\nMAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\n"),
            "250 gw.test\r\n250 OK\r\n250 OK\r\n354 Start mail input; end with <CRLF>.<CRLF>\r\n");
  EXPECT_EQ(d.OnOverlongLine(), "");
  // The rest ends in a bare LF: the dot after it does not end the message.
  EXPECT_EQ(Feed(d, "rest\n.\r\n"), "");
  EXPECT_EQ(Feed(d, ".\r\n"), "552 Message size exceeds fixed maximum message size\r\n");
}

// A mail that cannot be taken now is answered 451, its sender tries again; one that never can
// be (refused for good after its attempts) is answered 554, so that its sender is told at once.
TEST(SmtpDialogue, AMailNotTakenIsAnswered451OrForGood554) {
  const std::pair<SmtpDialogue::Delivery, std::string> answers[] = {
      {SmtpDialogue::Delivery::kTryLater,
       "451 Requested action aborted: local error in processing\r\n"},
      {SmtpDialogue::Delivery::kRefused, "554 Transaction failed: the message cannot be taken\r\n"},
  };
  for (const auto& [delivery, reply] : answers) {
    SmtpDialogue d("gw.test", {}, [&](const std::string&, const std::string&) { return delivery; });
    for (const char* line :
         {"HELO c\r\n", "MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n", "text\r\n"})
      d.OnLine(line);
    EXPECT_EQ(d.OnLine(".\r\n"), reply);
  }
}

}  // namespace

namespace {

using emailgw::smtplistener::MessageBudget;

// Twenty sessions each holding a hostile 10 MiB mail needed gigabytes. The sessions share a
// budget for the messages they hold: a message that would take more is read to its end,
// dropped and answered 451 (its sender tries again), and the budget is given back whatever
// becomes of a message, so that the retry is taken.
TEST(SmtpDialogue, AMessagePastTheSharedBudgetIsAnswered451AndTakenWhenThereIsRoom) {
  MessageBudget budget(100);
  std::vector<Delivered> delivered;
  const auto deliver = [&](const std::string& r, const std::string& m) {
    delivered.push_back(Split(r, m));
    return SmtpDialogue::Delivery::kTaken;
  };
  SmtpDialogue first("gw.test", {}, deliver, &budget);
  SmtpDialogue second("gw.test", {}, deliver, &budget);
  for (SmtpDialogue* d : {&first, &second}) {
    for (const char* line : {"HELO c\r\n", "MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n"})
      (void)d->OnLine(line);
  }
  // The first holds 80 bytes; the second's 30 do not fit beside them.
  EXPECT_EQ(first.OnLine(std::string(78, 'a') + "\r\n"), "");
  EXPECT_EQ(second.OnLine(std::string(28, 'b') + "\r\n"), "");
  EXPECT_EQ(second.OnLine(std::string(28, 'c') + "\r\n"), "");
  EXPECT_EQ(LastCode(second.OnLine(".\r\n")), "451");
  EXPECT_EQ(budget.Held(), 80u);
  EXPECT_EQ(LastCode(first.OnLine(".\r\n")), "250");
  EXPECT_EQ(budget.Held(), 0u);
  // The retry fits now; a long line handed in pieces counts piece by piece.
  for (const char* line : {"MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n"})
    (void)second.OnLine(line);
  EXPECT_EQ(second.OnLine(std::string(40, 'd')), "");
  EXPECT_EQ(budget.Held(), 40u);
  EXPECT_EQ(second.OnLine(std::string(20, 'd') + "\r\n"), "");
  EXPECT_EQ(LastCode(second.OnLine(".\r\n")), "250");
  EXPECT_EQ(budget.Held(), 0u);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].message, std::string(60, 'd') + "\r\n");
  // A transaction dropped midway (RSET, or the session ending) gives its bytes back too.
  for (const char* line : {"MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n", "xyz\r\n"})
    (void)first.OnLine(line);
  EXPECT_EQ(budget.Held(), 5u);
  {
    SmtpDialogue ended("gw.test", {}, deliver, &budget);
    for (const char* line :
         {"HELO c\r\n", "MAIL FROM:<a@x>\r\n", "RCPT TO:<b@y>\r\n", "DATA\r\n", "abc\r\n"})
      (void)ended.OnLine(line);
    EXPECT_EQ(budget.Held(), 10u);
  }
  EXPECT_EQ(budget.Held(), 5u);
}

}  // namespace
