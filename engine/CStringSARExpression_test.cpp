/*
 * Runs PrepareDestinationNumber over two tables: expressions that give a number, and malformed
 * ones that must throw. Each row carries the name its test case is shown under, so a new case
 * needs only a new row.
 */
#include "engine/CStringSARExpression.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct NumberCase {
  const char* name;
  const char* expression;
  std::string number;
  std::string expected;
};

// Must stay above the table, which copies it during initialisation; objects in one source file are
// initialised in order of definition.
const std::string k60Digits(60, '7');

// In ItemsChain the first item turns 07700900123 into 447700900123, which the second then matches
// and turns into 00447700900123. In the TwoStarsRepeatRest row, the rest "12" replaces both stars,
// giving 12#12.
const NumberCase kNumberCases[] = {
    {"DefaultIsDisabled", "0,0*,44*", "07700 900123", "07700900123"},
    {"LeadingZeroToCountryCode", "1,0*,44*", "07700900123", "447700900123"},
    {"InternationalUnchanged", "1,0*,44*", "447700900123", "447700900123"},
    {"ItemsChain", "1,0*,44*~1,44*,0044*", "07700900123", "00447700900123"},
    {"EmptyPrefixMatchesAll", "1,*,9*", "07700900123", "907700900123"},
    {"SearchWithoutStarNeverMatches", "1,0,44", "07700900123", "07700900123"},
    {"TwoStarsRepeatRest", "1,0*,*#*", "012", "12#12"},
    {"PunctuationDropped", "0,0*,44*", "+44 (0)7700-900123", "4407700900123"},
    {"EmptyPiecesDropped", "~~1,0*,44*~", "0123", "44123"},
    {"FlagMustBeExactlyOne", "yes,0*,44*", "0123", "0123"},
    {"PrefixLongerThanNumber", "1,0123*,9*", "012", "012"},
    {"CutToFiftyDigitsFirst", "0,0*,44*", k60Digits, std::string(50, '7')},
    {"EmptyExpression", "", "0123", "0123"},
};

class PrepareNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(PrepareNumber, GivesDestination) {
  EXPECT_EQ(PrepareDestinationNumber(GetParam().number, GetParam().expression),
            GetParam().expected);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Expressions, PrepareNumber, testing::ValuesIn(kNumberCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct InvalidCase {
  const char* name;
  const char* expression;
};

// The first row has only two fields because the split drops the empty piece after the last comma.
// In the last row a valid first item does not prevent the throw.
const InvalidCase kInvalidCases[] = {
    {"EmptyReplacementDropped", "1,0*,"},
    {"FourFields", "1,0*,44*,x"},
    {"SecondItemBad", "1,0*,44*~1,0*"},
};

class InvalidExpression : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidExpression, ThrowsInvalidFormat) {
  try {
    PrepareDestinationNumber("0123", GetParam().expression);
    // Reached only when nothing was thrown; it records a failure and returns from the test.
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid format");
  }
}

INSTANTIATE_TEST_SUITE_P(Expressions, InvalidExpression, testing::ValuesIn(kInvalidCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
