/*
 * Runs MaskSecret over a table of texts, among them a PIN command cut into pieces, a number
 * unrelated to the PIN and a longer run that holds it.
 */
#include "gsm/serial/SecretMask.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
  const char* name;
  const char* text;
  const char* secret;
  const char* masked;
};
// GoogleTest finds this by its name and argument type and prints the case name when a test fails.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
const MaskCase kCases[] = {
    {"WholeCommand", "AT+CPIN=\"1234\"", "1234", "AT+CPIN=\"****\""},
    {"PieceWithFirstDigit", "IN=\"1", "1234", "IN=\"*"},
    {"PieceWithTheRest", "234\"\r", "1234", "***\"\r"},
    {"OtherNumbersStay", "+CME ERROR: 16", "1234", "+CME ERROR: 16"},
    {"LongerRunHoldingIt", "x91234x", "1234", "x*****x"},
    {"NoSecret", "AT+CPIN=\"1234\"", "", "AT+CPIN=\"1234\""},
};

class SecretMask : public testing::TestWithParam<MaskCase> {};

TEST_P(SecretMask, HidesThePinDigits) {
  EXPECT_EQ(gsm::serial::MaskSecret(GetParam().text, GetParam().secret), GetParam().masked);
}

// Case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Texts, SecretMask, testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
