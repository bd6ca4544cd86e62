/*
 * Runs the TAP test against a simulated modem joined to a fake paging service, then checks the
 * result lines, the verdict and the state of the call. A complete run and a busy line use the
 * blocking Run; the abort case uses Start, so that the test body can watch the modem and step in
 * while the dial is going on.
 */
#include "plugins/tap/CTapTest.h"

#include <gtest/gtest.h>

#include <thread>

#include "plugins/tap/TapTestRig.h"
#include "tools/testing/ProgressWait.h"

namespace plugins::tap {
namespace {

using Lines = std::vector<std::pair<TestResult, std::string>>;
constexpr TestResult kInfo = TestResult::Informational;
constexpr TestResult kPass = TestResult::Pass;

class TapTestSteps : public testing::TapRig {
 protected:
  void SetUp() override {
    // The rig must be set up first: Configure also hands the password to m_service, which is
    // created there.
    TapRig::SetUp();
    Configure(m_settings, "0800 555");
  }
  CConfigVelumoTapTransport m_settings{m_configError};
};

TEST_F(TapTestSteps, AGoodServicePassesEveryStep) {
  // Empty settings are shown as "Default"; the busy-line case below keeps the preset text and sees
  // it in full.
  m_settings.Values().commSettings = "";
  CTapTest test(m_settings);
  ASSERT_TRUE(test.Run());
  EXPECT_EQ(test.GetResults(), (Lines{{kInfo, "Connection to TAP Service..."},
                                      {kInfo, "Dial-up Number: 0800 555"},
                                      {kInfo, "Comms Settings: Default"},
                                      {kInfo, "Dialing, Please Wait...."},
                                      {kPass, "Connected to TAP Service OK"},
                                      {kInfo, "Disconnecting from TAP Service..."},
                                      {kPass, "Disconnected from TAP Service OK"},
                                      {kPass, "Test Passed"}}));
  EXPECT_EQ(test.GetVerdict(), TestVerdict::Passed);
  const std::string report = test.GetReportText();
  // The log-on line must be in the report with its password masked, and the password itself
  // nowhere.
  EXPECT_NE(report.find("TX: <ESC>PG1********<CR>"), std::string::npos) << report;
  EXPECT_EQ(report.find("Secret77"), std::string::npos);
  EXPECT_EQ(m_service->Logoffs(), 1);
}

TEST_F(TapTestSteps, ABusyLineFailsAfterTheDialLine) {
  DialResult("BUSY");
  CTapTest test(m_settings);
  test.Run();
  const Lines lines = test.GetResults();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2],
            (std::pair<TestResult, std::string>{kInfo, "Comms Settings: parity=N data=8 stop=1"}));
  EXPECT_EQ(lines[3].second, "Dialing, Please Wait....");
  EXPECT_EQ(lines[4].first, TestResult::Error);
  EXPECT_NE(lines[4].second.find("Line went Idle, Reason: Line Busy, 32"), std::string::npos)
      << lines[4].second;
  EXPECT_EQ(test.GetVerdict(), TestVerdict::Failed);
  EXPECT_TRUE(HungUp());
}

TEST_F(TapTestSteps, AnAbortWhileDiallingStopsAfterTheConnectWithoutALogOff) {
  // The service lets two wake-ups pass, so the connect is still going when the abort comes.
  Faults([](auto& f) { f.ignoreWakeUps = 2; });
  CTapTest test(m_settings);
  ASSERT_TRUE(test.Start());
  // Seeing ATD proves the dial has begun. An earlier abort could end the run at one of the lines
  // before Connect.
  ASSERT_TRUE(tools::testing::WaitForProgress([&] {
    for (const std::string& line : m_sim->CommandLines()) {
      if (line.rfind("ATD", 0) == 0) return true;
    }
    return false;
  }));
  EXPECT_TRUE(test.RequestAbort());
  test.WaitUntilEnded();
  const Lines lines = test.GetResults();
  ASSERT_GE(lines.size(), 5u);
  // The connect runs to its end despite the abort, and its Pass line is where the run stops,
  // before Disconnect; hence no log-off is counted.
  EXPECT_EQ(lines[4], (std::pair<TestResult, std::string>{kPass, "Connected to TAP Service OK"}));
  EXPECT_EQ(test.GetVerdict(), TestVerdict::Aborted);
  EXPECT_EQ(m_service->Logoffs(), 0);
  EXPECT_TRUE(HungUp()) << "destroying the transport hung up";
}

}  // namespace
}  // namespace plugins::tap
