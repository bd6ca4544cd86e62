#include "gsm/at/CATDeviceSettings.h"

#include <gtest/gtest.h>

#include "foundation/log/CLogFile.h"
#include "gsm/serial/testing/GsmTestSupport.h"

namespace {

TEST(CATDeviceSettings, WavecomIdentificationSelectsItsProfile) {
  gsm::testing::TempDir dir;
  CLogFile log(dir.File("trace.log"));
  CATDeviceSettings settings;
  EXPECT_EQ(settings.GetResetCommands(), "AT&F~0");
  EXPECT_EQ(settings.GetMessageStores(), "");
  settings.SetLogFile(&log);
  settings.SelectProfile("WAVECOM MODEM");
  EXPECT_EQ(settings.GetResetCommands(), "AT&F~0~AT+CNMI=0,0,0,2,0~0");
  EXPECT_EQ(settings.GetMessageStores(), "\"SR\"~DEFAULT(\"SM\",\"SM\")");
  settings.SelectProfile("Nokia");
  EXPECT_EQ(settings.GetResetCommands(), "AT&F~0");
  EXPECT_EQ(settings.GetMessageStores(), "");
  std::string trace = gsm::testing::ReadTextFile(dir.File("trace.log"));
  EXPECT_NE(trace.find("TR: Device: WAVECOM MODEM\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TR: Using Wavecom device settings\n"), std::string::npos);
  EXPECT_NE(trace.find("TR: Using Default device settings\n"), std::string::npos);
}

using Pairs = std::vector<std::pair<std::string, int>>;
struct SplitCase {
  const char* name;
  const char* list;
  Pairs pairs;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
const SplitCase kSplits[] = {
    {"WavecomList", "AT&F~0~AT+CNMI=0,0,0,2,0~0", {{"AT&F", 0}, {"AT+CNMI=0,0,0,2,0", 0}}},
    {"CommaList", "ATZ,500", {{"ATZ", 500}}},
    {"Pauses", "AT&F~2000~ATZ~70000", {{"AT&F", 2000}, {"ATZ", 70000}}},
    {"PauseThatIsNoNumber", "AT&F~soon", {{"AT&F", 0}}},
    {"LastCommandWithoutPause", "AT&F~0~ATZ", {{"AT&F", 0}}},
    {"EmptyPiecesSkipped", "~AT&F~~10~", {{"AT&F", 10}}},
    {"Empty", "", {}},
};

class ResetCommandList : public testing::TestWithParam<SplitCase> {};

TEST_P(ResetCommandList, SplitsIntoCommandAndPause) {
  EXPECT_EQ(CATDeviceSettings::SplitResetCommands(GetParam().list), GetParam().pairs);
}

INSTANTIATE_TEST_SUITE_P(Lists, ResetCommandList, testing::ValuesIn(kSplits),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
