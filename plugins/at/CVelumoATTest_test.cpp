// The AT test against the simulated modem on a pseudo-terminal: the line sequence and verdict
// for a good modem, the PIN outcomes, a silent port, a port that cannot be opened, and an abort.

#include "plugins/at/CVelumoATTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/modemsim/PtyModem.h"

namespace {

using gsm::testing::EventLogCapture;
using gsm::testing::FastTiming;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;
using Lines = std::vector<std::pair<TestResult, std::string>>;

constexpr TestResult kPass = TestResult::Pass;
constexpr TestResult kInfo = TestResult::Informational;
constexpr TestResult kWarning = TestResult::Warning;
constexpr TestResult kError = TestResult::Error;

// A slot on the simulated modem and its test.
struct Bench {
  // The test keeps a reference to settings, not a copy, so a case may still change the port or the
  // PIN after the bench is made and before the run.
  explicit Bench(ModemConfig config = {}, const std::string& transport = "Handset",
                 uint32_t commandWait = 2000)
      : sim(std::move(config)) {
    settings.transport = transport;
    settings.commPort = sim.DevicePath();
    test = std::make_unique<CVelumoATTest>(settings, FastTiming(commandWait), "help@velumo.test");
  }
  // The lines up to the device step, as every reachable modem gives them.
  Lines Opening() const {
    // Built from the current settings, so it follows the transport: the second line says 19200
    // baud for "Handset" and 9600 for "GSM Modem". Nine lines in all, with the device line last,
    // which other cases rely on.
    return {{kInfo, "Connecting to " + settings.transport + " on " + settings.commPort + "...."},
            {kInfo, "Settings: " + settings.GetCommSettings()},
            {kPass, "Connected OK"},
            {kInfo, "Resetting modem..."},
            {kPass, "Reset complete"},
            {kInfo, "Sending AT command..."},
            {kPass, "OK received"},
            {kInfo, "Indentify device..."},
            {kPass, "Device: Nokia"}};
  }

  // The order matters: members are destroyed from the last to the first, so the test goes before
  // the settings it refers to and the modem it is connected to.
  EventLogCapture events;
  PtyModem sim;
  CVelumoATSettings settings;
  std::unique_ptr<CVelumoATTest> test;
};

// Takes the first list by value, so the caller's list is not changed.
Lines Append(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// An open SIM and a slot without a PIN: the PIN step only checks the lock, and the verdict is a
// plain pass.
TEST(ATTest, GoodHandsetPasses) {
  Bench bench;
  EXPECT_EQ(bench.test->GetTitle(), "Handset Test");
  ASSERT_TRUE(bench.test->Run());
  EXPECT_EQ(bench.test->GetResults(),
            Append(bench.Opening(), {{kInfo, "Checking SIM card not locked..."},
                                     {kInfo, "SIM card not locked"},
                                     {kPass, "Test Passed"}}));
  EXPECT_EQ(bench.test->GetVerdict(), TestVerdict::Passed);
  EXPECT_EQ(bench.test->GetStatusText(), "Test Passed\n\nPlease click Close to continue");
  EXPECT_EQ(bench.settings.GetCommSettings(), "baud=19200 parity=N data=8 stop=1");
  // The driver's exchange lies between the step lines of the report.
  const std::string report = bench.test->GetReportText();
  const size_t step = report.find("PE: Informational - Sending AT command...");
  // The search starts at the step line, so an AT command sent during the reset is not taken for
  // this one. If none is found the result is npos, the largest size_t, and the comparison below
  // fails.
  const size_t command = report.find("TX: AT<CR>", step);
  EXPECT_LT(command, report.find("PE: Pass - OK received", step)) << report;
}

// An empty simPin is a SIM that is not locked, an empty slotPin a slot without a PIN. pinLines
// holds all that follows the opening lines, including the closing line of a passed run.
struct PinCase {
  const char* name;
  const char* simPin;   // what the SIM wants
  const char* slotPin;  // what the slot holds
  Lines pinLines;
  TestVerdict verdict;
};

// Both failing cases end with their error line and have no "Test Passed" after it. A PIN given for
// an open SIM still counts as accepted.
const PinCase kPinCases[] = {
    {"RightPin",
     "1234",
     "1234",
     {{kInfo, "Entering PIN..."}, {kInfo, "PIN Accepted"}, {kPass, "Test Passed"}},
     TestVerdict::Passed},
    {"WrongPin",
     "1234",
     "9999",
     {{kInfo, "Entering PIN..."}, {kError, "PIN Incorrect"}},
     TestVerdict::Failed},
    {"LockedSimWithoutPin",
     "1234",
     "",
     {{kInfo, "Checking SIM card not locked..."},
      {kError, "SIM locked, Please enter a PIN required..."}},
     TestVerdict::Failed},
    {"PinForAnOpenSim",
     "",
     "1234",
     {{kInfo, "Entering PIN..."}, {kInfo, "PIN Accepted"}, {kPass, "Test Passed"}},
     TestVerdict::Passed},
};

class ATTestPin : public testing::TestWithParam<PinCase> {};

TEST_P(ATTestPin, GivesTheOutcome) {
  const PinCase& c = GetParam();
  Bench bench({.simPin = c.simPin}, "GSM Modem");
  // Set after the test object exists; it is seen because the object reads the bench's settings
  // when it runs.
  bench.settings.pin = c.slotPin;
  bench.test->Run();
  EXPECT_EQ(bench.test->GetResults(), Append(bench.Opening(), c.pinLines));
  EXPECT_EQ(bench.test->GetVerdict(), c.verdict) << bench.test->GetReportText();
  // Skipped for an empty PIN: searching for "" finds a match at position 0, so the check would
  // fail on any report.
  if (*c.slotPin) {
    EXPECT_EQ(bench.test->GetReportText().find(c.slotPin), std::string::npos)
        << "PIN in the report";
  }
}

// The names end up in the test names, so each must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ATTestPin, testing::ValuesIn(kPinCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ATTest, DeviceWithoutIdentificationPassesWithWarnings) {
  Bench bench({.manufacturer = ""});
  bench.test->Run();
  Lines expected = bench.Opening();
  // Only the device line differs from a good run. The warning does not stop the test, so the SIM
  // is still checked and the verdict alone tells the difference.
  expected.back() = {kWarning, "Unable to get device information"};
  EXPECT_EQ(bench.test->GetResults(), Append(expected, {{kInfo, "Checking SIM card not locked..."},
                                                        {kInfo, "SIM card not locked"},
                                                        {kPass, "Test Passed"}}));
  EXPECT_EQ(bench.test->GetVerdict(), TestVerdict::PassedWithWarnings);
}

TEST(ATTest, SilentPortFailsAtTheATCommand) {
  // A command wait of 300 in place of the usual 2000, because here the commands get no answer and
  // have to run into it.
  Bench bench({}, "GSM Modem", 300);
  bench.sim.SetStalled(true);
  bench.test->Run();
  const Lines lines = bench.test->GetResults();
  // Six opening lines and one error. The port still opens, and Reset reports completion even when
  // the device fails it, so the silence first shows at the AT command; that is tried twice, and
  // the second failure ends the run.
  ASSERT_EQ(lines.size(), 7u);
  const Lines opening = bench.Opening();
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6), Lines(opening.begin(), opening.begin() + 6));
  EXPECT_EQ(lines.back().first, kError);
  // The wording comes from the driver's failure, so only its presence is checked.
  EXPECT_NE(lines.back().second, "");
  EXPECT_EQ(bench.test->GetVerdict(), TestVerdict::Failed);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with "Test Failed".
  EXPECT_EQ(bench.test->GetStatusText().rfind("Test Failed\n", 0), 0u);
  EXPECT_NE(bench.test->GetStatusText().find("help@velumo.test"), std::string::npos);
  EXPECT_NE(bench.test->GetReportText().find("EX: "), std::string::npos);
}

TEST(ATTest, PortThatCannotBeOpenedFailsTheConnection) {
  Bench bench;
  bench.settings.commPort = "/nonexistent/ttyGSM";
  bench.test->Run();
  const Lines lines = bench.test->GetResults();
  // Two informational lines, then "Connection Failed" from Connect, which throws the error on; the
  // last line carries the text of that error.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].second, "Connecting to Handset on /nonexistent/ttyGSM....");
  EXPECT_EQ(lines[2], std::make_pair(kError, std::string("Connection Failed")));
  EXPECT_EQ(lines[3].first, kError);
  EXPECT_EQ(lines[3].second, "Error opening Comms port");
  EXPECT_EQ(bench.test->GetVerdict(), TestVerdict::Failed);
}

// Signals when a given line has been added.
class LineWatch : public ITransportTestView {
 public:
  explicit LineWatch(std::string line) : m_line(std::move(line)) {}
  // Runs on the thread of the test run while the test body waits, hence the lock around m_seen.
  // The whole line has to match.
  void ResultAdded(TestResult, const std::string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    if (text == m_line) m_seen = true;
    m_changed.notify_all();
  }
  void StatusChanged(const std::string&) override {}
  void TestEnded() override {}
  void Wait() {
    std::unique_lock<std::mutex> hold(m_lock);
    // m_seen stays true once set, so a line that was added before the wait began is not missed,
    // and a wake-up for another line goes back to waiting.
    m_changed.wait(hold, [&] { return m_seen; });
  }

 private:
  std::string m_line;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_seen = false;
};

TEST(ATTest, AbortEndsTheRunAfterTheCurrentCommand) {
  Bench bench;
  LineWatch watch("Resetting modem...");
  // Attached before Start, or the awaited line could pass unseen and Wait would never return.
  bench.test->SetView(&watch);
  ASSERT_TRUE(bench.test->Start());
  // Makes sure the run is inside its steps, past the connection, when the abort is asked for.
  watch.Wait();
  EXPECT_FALSE(bench.test->CanClose());  // Escape does nothing while running
  EXPECT_TRUE(bench.test->RequestAbort());
  // The run must be over before the results are read, and before the watch, which the test still
  // points to, goes out of scope.
  bench.test->WaitUntilEnded();
  EXPECT_EQ(bench.test->GetVerdict(), TestVerdict::Aborted) << bench.test->GetReportText();
  EXPECT_EQ(bench.test->GetStatusText(), "Test aborted by user");
  const Lines lines = bench.test->GetResults();
  EXPECT_EQ(lines.back(), std::make_pair(kInfo, std::string("Test Aborted")));
  // No "OK received" line means that the abort took effect before the AT step could pass.
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), std::make_pair(kPass, std::string("OK received"))), 0);
  EXPECT_TRUE(bench.test->CanClose());
}

}  // namespace
