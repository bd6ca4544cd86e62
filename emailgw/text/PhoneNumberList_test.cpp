#include "emailgw/text/PhoneNumberList.h"

#include <gtest/gtest.h>

namespace {

using emailgw::PhoneNumberList;
using Strings = std::vector<std::string>;

struct ListCase {
  const char* name;
  const char* text;
  Strings numbers;
  Strings unreadable;
};

// The Subject's "To:" value: every number whole, or named as unreadable, never a part of one.
const ListCase kToCases[] = {
    {"BlanksInside", "To: +44 7700 900406", {"447700900406"}, {}},
    {"CommaList", "To:07700900403, 07700900404", {"07700900403", "07700900404"}, {}},
    {"OverFolds",
     "to: 07700 900403 ,\r\n\t07700 900404\r\n , 0770-090-0405",
     {"07700900403", "07700900404", "07700900405"},
     {}},
    {"SemicolonList", "To: 07700 900 403; 07700 900 404", {"07700900403", "07700900404"}, {}},
    {"AndOrWords",
     "To: 07700900413 and 07700900414 OR 07700900415 & 07700900416",
     {"07700900413", "07700900414", "07700900415", "07700900416"},
     {}},
    {"EndsAtParameter",
     "To:447700900001,447700900002;Transport:2",
     {"447700900001", "447700900002"},
     {}},
    {"EndsAtParameterAfterBlank", "To: 0770 900405 Transport:2", {"0770900405"}, {}},
    {"EndsAtWords", "To: (0770) 900405 please call", {"0770900405"}, {}},
    {"TrunkDigitAfterCountryCode",
     "To: +44 (0)7700 900408, 0044 (0) 7700 900409",
     {"447700900408", "00447700900409"},
     {}},
    {"LeadingTrunkDigitKept", "To: (0)7700 900410", {"07700900410"}, {}},
    {"OnlyAfterABlankOrSeparator", "Photo: 2 attached To: 07700900420", {"07700900420"}, {}},
    {"AfterASeparator", "Transport:1;to:07700900421", {"07700900421"}, {}},
    {"GluedLetterNamed", "To: 07700 900405x", {}, {"07700 900405x"}},
    {"TwoWithoutSeparatorNamed", "To: 07700900403 07700900404", {}, {"07700900403 07700900404"}},
    {"ReadablePartStillSent",
     "To: 07700900430, 0770 9004O1; 07700900432",
     {"07700900430", "07700900432"},
     {"0770 9004O1"}},
    {"PlusBetweenNumbersNamed", "To: 07700900413 + 07700900414", {}, {"07700900413 + 07700900414"}},
    // As a person writes them: names beside the numbers, "To:" again, an address's brackets.
    {"NamesBesideNumbers",
     "To: 07700900523 John, 07700900524 Mary",
     {"07700900523", "07700900524"},
     {}},
    {"ToWrittenAgain", "To: 07700900526 To: 07700900527", {"07700900526", "07700900527"}, {}},
    {"ToWrittenAgainAfterComma",
     "To: 07700900581, to: 07700900582",
     {"07700900581", "07700900582"},
     {}},
    {"NumberInAngleBrackets", "To: John <07700900522>", {"07700900522"}, {}},
    {"NameBeforeEachNumber",
     "To: John 07700900528; Mary <07700900529>",
     {"07700900528", "07700900529"},
     {}},
    {"PartWithoutNumberNamed", "To: 07700900523, Mary", {"07700900523"}, {"Mary"}},
    {"EndsAtWordsBeforeDigits", "To: 07700900530 call at 3pm", {"07700900530"}, {}},
    // Blanks, digits, dashes and marks as Unicode says: each was a glued word, or no "To:".
    {"NoBreakSpacesInside",
     "To: +44\u00A07700\u202F900406,\u00A00770\u3000900407",
     {"447700900406", "0770900407"},
     {}},
    {"AfterANoBreakSpace", "SMS\u00A0To:\u00A007700900420", {"07700900420"}, {}},
    {"FullwidthDigitsAndMarks",
     "To: \uFF0B\uFF14\uFF14\uFF08\uFF10\uFF09\uFF17\uFF17\uFF10\uFF10 900408",
     {"447700900408"},
     {}},
    {"ArabicIndicDigits", "To: \u0660\u0667\u0667\u0660\u0660 900409", {"07700900409"}, {}},
    {"DashesBetweenGroups", "To: 0770\u2013900\u2011410", {"0770900410"}, {}},
    {"DirectionMarksAround", "To: \u200E+972-50-1234567\u200F", {"972501234567"}, {}},
    {"GluedLetterNamedInItsReading", "To: 0770\u00A09004O1", {}, {"0770 9004O1"}},
};

class SubjectToList : public testing::TestWithParam<ListCase> {};

TEST_P(SubjectToList, ReadsEveryNumberOrNamesIt) {
  const std::optional<PhoneNumberList> read = emailgw::ReadSubjectToList(GetParam().text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->numbers, GetParam().numbers);
  EXPECT_EQ(read->unreadable, GetParam().unreadable);
}

INSTANTIATE_TEST_SUITE_P(Subjects, SubjectToList, testing::ValuesIn(kToCases),
                         [](const auto& i) { return std::string(i.param.name); });

// No "To:" parameter holding digits: the whole Subject is the list.
TEST(SubjectToList, AbsentWithoutAToParameterHoldingDigits) {
  for (const char* subject : {"447700900001", "To: Jo", "To:", "Goto:0770 900401",
                              "Photo:07700900420", "To: ;Transport:2"}) {
    EXPECT_FALSE(emailgw::ReadSubjectToList(subject).has_value()) << subject;
  }
}

// A whole Subject, or the fixed number list.
const ListCase kListCases[] = {
    {"SeparatedList",
     "447700900001;447700900002, 447700900003",
     {"447700900001", "447700900002", "447700900003"},
     {}},
    {"OneNumberAmongWords", "SMS for +44 (0)7700 900202", {"447700900202"}, {}},
    {"WordsBetweenNumbers",
     "07700900413 and 07700900414 or 07700900415",
     {"07700900413", "07700900414", "07700900415"},
     {}},
    // A sentence is no list (its numbers are not split at "or"), nor a number to name.
    {"WordsOnly", "call me back", {}, {}},
    {"SentenceWithNumbers", "meet at 5 or 6", {}, {}},
    {"TwoRunsAmongWords", "2 calls from 0770 900203", {}, {}},
    {"NumberBesideASentence", "SMS for 07700900201, call 3pm", {"07700900201"}, {}},
    {"NumberBesideATime", "SMS for 0770 900202 at 3pm", {"0770900202"}, {}},
    {"LongerThanANumber", "07700900403 07700900404", {}, {"07700900403 07700900404"}},
    {"GluedLetterNamed", "07700900430, 0770 9004O1", {"07700900430"}, {"0770 9004O1"}},
    {"NoBreakSpacesAndOtherScripts",
     "07700\u00A0900401;\u2003\uFF10\uFF17\uFF17\uFF10\uFF10 900402",
     {"07700900401", "07700900402"},
     {}},
    {"AmongWordsWithNoBreakSpaces", "SMS\u00A0for\u00A00770\u00A0900202", {"0770900202"}, {}},
};

class NumberList : public testing::TestWithParam<ListCase> {};

TEST_P(NumberList, ReadsEveryNumberOrNamesIt) {
  const PhoneNumberList read =
      emailgw::ReadPhoneNumberList(GetParam().text, emailgw::kMaxNumberDigits);
  EXPECT_EQ(read.numbers, GetParam().numbers);
  EXPECT_EQ(read.unreadable, GetParam().unreadable);
}

INSTANTIATE_TEST_SUITE_P(Lists, NumberList, testing::ValuesIn(kListCases),
                         [](const auto& i) { return std::string(i.param.name); });

// An address's local part, as the To and CC fields give it.
TEST(NumberOfPiece, ReadsDigitsAsUnicodeSays) {
  EXPECT_EQ(emailgw::NumberOfPiece("\uFF14\uFF14\uFF17\uFF17\uFF10\uFF10-900401"), "447700900401");
  EXPECT_EQ(emailgw::NumberOfPiece("\u200E447700900402"), "447700900402");
  EXPECT_EQ(emailgw::NumberOfPiece("sales"), "");
}

// A local part is a list as the Subject is: two numbers never become one (they went as one SMS
// to a 22-digit number); only a piece written as a number is named, a word with digits is none.
TEST(LocalPartNumbers, ReadAsTheSubjectsListIs) {
  const struct {
    const char* localPart;
    Strings numbers;
    Strings unreadable;
  } cases[] = {
      {"07700900020;07700900021", {"07700900020", "07700900021"}, {}},
      {"0770 090 0020, 0770 090 0021", {"07700900020", "07700900021"}, {}},
      {"0770090002007700900021", {}, {"0770090002007700900021"}},
      {"+44 (0)7700 900408", {"447700900408"}, {}},
      {"sales1", {}, {}},
      {"sms 07700900022", {"07700900022"}, {}},
  };
  for (const auto& c : cases) {
    const PhoneNumberList read = emailgw::ReadLocalPartNumbers(c.localPart);
    EXPECT_EQ(read.numbers, c.numbers) << c.localPart;
    EXPECT_EQ(read.unreadable, c.unreadable) << c.localPart;
  }
}

// The fixed list is read without the length bound, as it always was.
TEST(NumberList, WithoutABoundANumberMayBeLong) {
  EXPECT_EQ(emailgw::ReadPhoneNumberList("0770090040307700900404").numbers,
            Strings{"0770090040307700900404"});
}

}  // namespace

namespace {

std::string Numbers(int count, const char* separator) {
  std::string list;
  for (int n = 0; n < count; ++n)
    list += (n ? separator : "") + std::string("447700") + std::to_string(100000 + n);
  return list;
}

// 999 numbers and two parts that are no number named "more than 1000 phone numbers", and the
// 999 were not sent: the limit counts numbers only.
TEST(NumberList, TheLimitCountsNumbersNotUnreadableParts) {
  const std::string list = Numbers(999, ", ") + ", 0770 9004O1, 900405x";
  const PhoneNumberList whole = emailgw::ReadPhoneNumberList(list, emailgw::kMaxNumberDigits, 1000);
  EXPECT_FALSE(whole.overLimit);
  EXPECT_EQ(whole.numbers.size(), 999u);
  EXPECT_EQ(whole.unreadable, (Strings{"0770 9004O1", "900405x"}));
  const std::optional<PhoneNumberList> to = emailgw::ReadSubjectToList("To: " + list, 1000);
  ASSERT_TRUE(to.has_value());
  EXPECT_FALSE(to->overLimit);
  EXPECT_EQ(to->numbers.size(), 999u);
  EXPECT_EQ(to->unreadable, (Strings{"0770 9004O1", "900405x"}));
  // One more number is over the limit, in either form.
  EXPECT_TRUE(
      emailgw::ReadPhoneNumberList(Numbers(1001, ", "), emailgw::kMaxNumberDigits, 1000).overLimit);
  EXPECT_TRUE(emailgw::ReadSubjectToList("To: " + Numbers(1001, ", "), 1000)->overLimit);
  // Unreadable parts beyond the limit are not kept: a report names a line of them.
  std::string unreadable;
  for (int n = 0; n < 3000; ++n) unreadable += "9004O" + std::to_string(n) + ", ";
  EXPECT_EQ(
      emailgw::ReadPhoneNumberList(unreadable, emailgw::kMaxNumberDigits, 1000).unreadable.size(),
      1000u);
  EXPECT_EQ(emailgw::ReadSubjectToList("To: 07700900401, " + unreadable, 1000)->unreadable.size(),
            1000u);
}

// A Subject of 10,000 numbers separated by blanks was quoted back whole (120 KB) in the report.
struct QuoteCase {
  const char* name;
  Strings unreadable;
  std::string named;
  std::string pieces;
};
const QuoteCase kQuotes[] = {
    {"OnePiece", {"0770 9004O1"}, "\"0770 9004O1\"", "0770 9004O1"},
    {"TwoPieces",
     {"0770 9004O1", "900405x"},
     "\"0770 9004O1\", \"900405x\"",
     "0770 9004O1, 900405x"},
    {"LongPieceCutInside",
     {Numbers(10000, " ")},
     "\"447700100000 447700100001 447700100002 447700100003 447700100004 44770010...\"",
     "447700100000 447700100001 447700100002 447700100003 447700100004 4477001000..."},
    {"PiecesLeftOut", Strings(40, "9004O1"),
     "\"9004O1\", \"9004O1\", \"9004O1\", \"9004O1\", \"9004O1\", \"9004O1\", \"9004O1\", "
     "\"900...\"",
     "9004O1, 9004O1, 9004O1, 9004O1, 9004O1, 9004O1, 9004O1, 9004O1, 9004O1, 900..."},
    {"CutBeforeACharacter",
     {std::string(72, '1') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
     "\"" + std::string(72, '1') + "...\"",
     std::string(72, '1') + "\xC3\xA9..."},
};
class UnreadableQuote : public testing::TestWithParam<QuoteCase> {};
TEST_P(UnreadableQuote, IsOneLineMarkedWhereCut) {
  const emailgw::UnreadableQuote quote = emailgw::QuoteUnreadable(GetParam().unreadable);
  EXPECT_EQ(quote.named, GetParam().named);
  EXPECT_EQ(quote.pieces, GetParam().pieces);
  EXPECT_LE(quote.named.size(), emailgw::kQuoteLineLength);
  EXPECT_LE(quote.pieces.size(), emailgw::kQuoteLineLength);
}
INSTANTIATE_TEST_SUITE_P(Pieces, UnreadableQuote, testing::ValuesIn(kQuotes),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
