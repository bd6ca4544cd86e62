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

// The fixed list is read without the length bound, as it always was.
TEST(NumberList, WithoutABoundANumberMayBeLong) {
  EXPECT_EQ(emailgw::ReadPhoneNumberList("0770090040307700900404").numbers,
            Strings{"0770090040307700900404"});
}

}  // namespace
