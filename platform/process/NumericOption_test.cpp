/*
 * Runs ReadNumber over a table of texts with the fixed range 0 to 8, then checks the refusal
 * message and a range that does not start at zero.
 */
#include "platform/process/NumericOption.h"

#include <gtest/gtest.h>

namespace {

using platform::process::ReadNumber;

struct NumberCase {
  const char* name;
  const char* text;
  // nullopt means that the text must be refused.
  std::optional<long long> value;  // within 0..8
};

// A program read "1x" as 1, "abc" and "" as 0, and "-1" and " 5" as numbers.
const NumberCase kCases[] = {
    {"Digits", "8", 8},
    {"LeadingZeros", "007", 7},
    {"Lowest", "0", 0},
    {"Empty", "", std::nullopt},
    {"Letters", "abc", std::nullopt},
    {"TrailingLetter", "1x", std::nullopt},
    {"Negative", "-1", std::nullopt},
    {"Plus", "+5", std::nullopt},
    {"LeadingBlank", " 5", std::nullopt},
    {"TrailingBlank", "5 ", std::nullopt},
    {"Fraction", "1.5", std::nullopt},
    {"AboveRange", "9", std::nullopt},
    {"BeyondLongLong", "99999999999999999999", std::nullopt},
};

class ReadNumberCase : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberCase, TakesOnlyWholeDigitsInRange) {
  // "9" parses and fails on the range, while the twenty-digit text already fails in from_chars
  // because it overflows.
  EXPECT_EQ(ReadNumber(GetParam().text, 0, 8), GetParam().value);
}

// The case names become test names, which GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, ReadNumberCase, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ReadNumber, NamesTheOptionAndItsRangeWhenRefused) {
  EXPECT_EQ(platform::process::NotANumberIn("--wait", "abc", 0, 2147483647),
            "--wait takes a number from 0 to 2147483647, not \"abc\"");
  // The bounds are inclusive: 1 passes as the lowest value.
  EXPECT_EQ(ReadNumber("1", 1, 2), 1);
  EXPECT_EQ(ReadNumber("3", 1, 2), std::nullopt);
}

}  // namespace
