/*
 * Checks the static helpers of the service host that turn a command line into a switch and a
 * result into an exit code. No module object is built, so nothing is registered and no bus or loop
 * is needed. The switch cases are a table run through one parameterized test, each row's name
 * becoming the test's name.
 */
#include "foundation/service/CServiceHostModule.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Switch = CServiceHostModule::Switch;

struct SwitchCase {
  const char* name;
  const char* commandLine;
  Switch expected;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// A switch must end the text, but may start after any '-' or '/': in "-Embedding -Service" the
// first dash leads to no switch and the second one does.
const SwitchCase kSwitches[] = {
    {"DashRegServer", "-RegServer", Switch::RegServer},
    {"SlashLowerCase", "/regserver", Switch::RegServer},
    {"MixedCase", "-rEgSeRvEr", Switch::RegServer},
    {"Unregister", "/UnregServer", Switch::UnregServer},
    {"Service", "-Service", Switch::Service},
    {"ServiceAfterAnotherSwitch", "-Embedding -Service", Switch::Service},
    {"ServiceFollowedByAnything", "-Service -Embedding", Switch::None},
    {"TrailingBlank", "-RegServer ", Switch::None},
    {"NoPrefix", "RegServer", Switch::None},
    {"Empty", "", Switch::None},
    {"DashInsideWord", "x-RegServer", Switch::RegServer},
};
class CommandLine : public testing::TestWithParam<SwitchCase> {};
TEST_P(CommandLine, FindsTheSwitch) {
  EXPECT_EQ(CServiceHostModule::FindSwitch(GetParam().commandLine), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Switches, CommandLine, testing::ValuesIn(kSwitches),
                         [](const auto& i) { return std::string(i.param.name); });

// Each answer is the next call's start: '/' at index 2 gives 3, '-' at index 5 gives 6, and the
// remaining "e" gives nullptr.
TEST(CServiceHostModule, FindOneOfAnswersThePositionAfterTheCharacter) {
  const char* text = "ab/cd-e";
  EXPECT_EQ(CServiceHostModule::FindOneOf(text, "-/"), text + 3);
  EXPECT_EQ(CServiceHostModule::FindOneOf(text + 3, "-/"), text + 6);
  EXPECT_EQ(CServiceHostModule::FindOneOf(text + 6, "-/"), nullptr);
}

TEST(CServiceHostModule, NoFailureExitsAsSuccess) {
  EXPECT_EQ(CServiceHostModule::ProcessExitCode(0), 0);
  EXPECT_EQ(CServiceHostModule::ProcessExitCode(2), 2);
  // 0x80070100 would be 0 once the system keeps only the low byte.
  EXPECT_EQ(CServiceHostModule::ProcessExitCode(static_cast<int>(0x80070100)), 1);
  EXPECT_EQ(CServiceHostModule::ProcessExitCode(E_FAIL), 1);
  // The low byte of 1060 is 36, which is not zero, yet codes above 255 still become 1.
  EXPECT_EQ(CServiceHostModule::ProcessExitCode(1060), 1);
}

}  // namespace
