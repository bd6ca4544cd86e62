// The mailboxes of an address field counted as the mail library reads them. Senders were counted
// by commas: a From of exactly 100 mailboxes was a sender, and a group "g: <a> <b> ...;" of
// 100,000 mailboxes (no comma in it), or groups one after the other, went to the library whole
// (+43 MB for a 2 MB mail).
#include "emailgw/parsing/MailboxCount.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/mail/MailParser.h"

namespace emailgw {
namespace {

using namespace std::string_literals;

struct CountCase {
  const char* name;
  std::string field;
  size_t mailboxes;
};
const CountCase kCounts[] = {
    {"CommaSeparated", "a@x.test, Bo <b@x.test>", 2},
    {"BlankSeparated", "a@x.test b@x.test", 2},
    {"AngleBracketsSideBySide", "<a@x.test><b@x.test> <c@x.test>", 3},
    {"GroupMembersWithoutSeparator", "g: <a@x.test> <b@x.test> <c@x.test>;", 3},
    {"GroupsOneAfterTheOther", "g: a@x.test; h: b@x.test; i:c@x.test;", 3},
    {"MailboxAfterAGroup", "g: a@x.test, b@x.test; e@x.test", 3},
    {"NestedGroups", "g: h: a@x.test;;", 1},
    {"EmptyGroup", "g:;", 0},
    {"SemicolonEndsAListOutsideAGroup", "a@x.test; b@x.test; c@x.test", 1},
    {"QuotedNameWithCommaAndSemicolon", "\"Smith, Jo; Dr\" <jo@x.test>", 1},
    {"CommentWithComma", "a@x.test (c, d), e@x.test", 2},
    {"UnquotedCommaInAName", "Smith, Jo <jo@x.test>", 1},
    {"AddressesWithoutDomain", "a, b, c", 3},
    {"NameHoldingAnAt", "a@x.test <b@x.test>", 1},
    {"Route", "<@r1.test,@r2.test:a@x.test>", 1},
    {"DomainLiteral", "a@[192.0.2.1], b@x.test", 2},
    {"ExtraAngleBrackets", "<<a@x.test>>", 1},
    {"UnclosedCommentBetweenAddresses", "a@x.test, (b", 0},
    {"UnclosedCommentInAGroup", "g: a@x.test (b; c@x.test", 1},
    {"UnreadableMailboxPassedOver", "\"x y\" a@x.test, b@x.test", 1},
    {"WordsWithoutAddress", "John Doe", 0},
    {"InvalidUtf8LocalPart", "\xE9@x.test, b@x.test", 1},
    {"Utf8LocalPart", "j\xC3\xB6rg@x.test", 1},
    {"NulEndsTheField", "a@x.test, b@x.test\0, c@x.test"s, 2},
    {"Empty", "", 0},
};
class MailboxCounts : public ::testing::TestWithParam<CountCase> {};
TEST_P(MailboxCounts, AreTheMailLibrarys) {
  EXPECT_EQ(CountMailboxes(GetParam().field), GetParam().mailboxes);
  EXPECT_EQ(platform::mail::ParseAddressList(GetParam().field).size(), GetParam().mailboxes);
}
INSTANTIATE_TEST_SUITE_P(Fields, MailboxCounts, ::testing::ValuesIn(kCounts),
                         [](const auto& i) { return std::string(i.param.name); });

// Fields made of the tokens of address lists in any order, read by both.
TEST(MailboxCount, GeneratedFieldsAreCountedAsTheMailLibraryCountsThem) {
  const char* const tokens[] = {
      "a",     "b@c.test", "x.y",     "@",  ",",        ";",   ":",       "<",
      ">",     "\"",       "\"q r\"", "(",  ")",        "(c)", " ",       "\t",
      "\r\n ", ".",        "[",       "]",  "[1.2]",    "\\",  "g:",      "\xC3\xA9",
      "\xE9",  "@r,@s:",   "<<",      ">>", "Jo Smith", ",,",  "\"\\\"\""};
  std::mt19937 random(2026);
  std::vector<std::string> differing;
  for (int i = 0; i < 20000; ++i) {
    std::string field;
    for (size_t n = random() % 16; n > 0; --n) field += tokens[random() % std::size(tokens)];
    const size_t library = platform::mail::ParseAddressList(field).size();
    if (CountMailboxes(field) != library && differing.size() < 10)
      differing.push_back("'" + field + "': library " + std::to_string(library));
  }
  for (const std::string& difference : differing) ADD_FAILURE() << difference;
}

// The numbers of To and CC are read from these (a group's members were split at commas only).
TEST(MailboxCount, EachMailboxIsVisitedAsWritten) {
  const auto visited = [](std::string_view field, size_t stopAfter = 100) {
    std::vector<std::string> seen;
    ForEachMailbox(field, [&](std::string_view mailbox) {
      seen.emplace_back(mailbox);
      return seen.size() < stopAfter;
    });
    return seen;
  };
  using Seen = std::vector<std::string>;
  EXPECT_EQ(visited("Jo <a@x.test>, g: <b@x.test> <c@x.test>; d@x.test (Dee)\r\n"),
            (Seen{"Jo <a@x.test>", "<b@x.test>", "<c@x.test>", "d@x.test (Dee)"}));
  EXPECT_EQ(visited("\"Smith, Jo\" <jo@x.test>, b@x.test c@x.test"),
            (Seen{"\"Smith, Jo\" <jo@x.test>", "b@x.test", "c@x.test"}));
  EXPECT_EQ(visited("a@x.test, b@x.test, c@x.test", 2), (Seen{"a@x.test", "b@x.test"}));
  // The library reads none from a field that ends inside a comment.
  EXPECT_EQ(visited("a@x.test, (b"), Seen{});
}

std::string Group(size_t members) {
  std::string field = "g:";
  for (size_t i = 0; i < members; ++i) field += " <m" + std::to_string(i) + "@x.test>";
  return field + ";";
}

TEST(MailboxCount, StopsAtTheLimit) {
  EXPECT_EQ(CountMailboxes(Group(100000), 100), 100u);
  EXPECT_EQ(CountMailboxes(Group(99), 100), 99u);
}

// 100 mailboxes or more name no sender, however they are separated.
TEST(MailboxCount, AFromOfAHundredMailboxesNamesNoSender) {
  std::string listed = "a0@x.test";
  for (int i = 1; i < 99; ++i) listed += ", a" + std::to_string(i) + "@x.test";
  const std::vector<platform::mail::MailAddress> senders = ReadSenders(listed);
  ASSERT_EQ(senders.size(), 99u);
  EXPECT_EQ(senders[0].address, "a0@x.test");
  EXPECT_EQ(ReadSenders(listed + ", a99@x.test").size(), 0u);
  EXPECT_EQ(ReadSenders(Group(99)).size(), 99u);
  EXPECT_EQ(ReadSenders(Group(100)).size(), 0u);
  std::string groups;
  for (int i = 0; i < 100; ++i) groups += "g" + std::to_string(i) + ": a@x.test;";
  EXPECT_EQ(ReadSenders(groups).size(), 0u);
  EXPECT_EQ(ReadSenders(Group(100000)).size(), 0u);
}

// A mailbox written longer than 64 KiB is read from its address alone: a name or comment of
// 10 MiB cost the library 30 times its size. The name or comment is left out however it is
// written; an address that long names none.
TEST(MailboxCount, AMailboxOfMegabytesIsReadFromItsAddress) {
  const std::string big(100000, 'n');
  const std::string nested = std::string(50000, '(') + std::string(50000, ')');
  const struct {
    std::string field;
    std::vector<std::string> senders;
  } cases[] = {
      {big + " <jo@x.test>", {"jo@x.test"}},
      {"\"" + big + "\" <jo@x.test>, bo@x.test", {"jo@x.test", "bo@x.test"}},
      {"jo@x.test (" + big + ")", {"jo@x.test"}},
      {"jo@x.test " + nested, {"jo@x.test"}},
      {"g: " + big + " <@r.test:jo@x.test>;", {"jo@x.test"}},
      {"<" + big + "@x.test>", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> read;
    for (const platform::mail::MailAddress& sender : ReadSenders(c.field)) {
      read.push_back(sender.address);
      EXPECT_EQ(sender.name, "");
    }
    EXPECT_EQ(read, c.senders) << c.field.substr(0, 20);
  }
  EXPECT_EQ(AddressOfMailbox("Jo <jo@x.test>"), "<jo@x.test>");
  EXPECT_EQ(AddressOfMailbox("jo@x.test (Jo)"), "jo@x.test");
}

}  // namespace
}  // namespace emailgw
