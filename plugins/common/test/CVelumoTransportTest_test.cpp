// The transport test framework with scripted steps: verdicts from the worst line, the report,
// an escaped exception, the abort and the view's notifications.

#include "plugins/common/test/CVelumoTransportTest.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "foundation/errors/CGeneralException.h"
#include "platform/com/ComError.h"

namespace {

using Lines = std::vector<std::pair<TestResult, std::string>>;

// A transport whose steps are a function; AbortTest wakes a step waiting in WaitForAbort.
class ScriptedTest : public CVelumoTransportTest {
 public:
  // Passing an address keeps the default argument, which reads the registry, from being evaluated;
  // the same address appears in kFailedText.
  explicit ScriptedTest(std::function<void(ScriptedTest&)> steps)
      : CVelumoTransportTest("help@velumo.test"), m_steps(std::move(steps)) {}
  // Joins here because the base destructor runs after m_steps and the abort members are gone and
  // can no longer reach this class's AbortTest.
  ~ScriptedTest() override { StopAndJoin(); }
  std::string GetTitle() override { return "Scripted Test"; }

  void WaitForAbort() {
    std::unique_lock<std::mutex> hold(m_abortLock);
    // The flag is tested before waiting, so an abort that came first is not missed. It is never
    // reset: after one abort, later waits on this object return at once.
    m_abortSignal.wait(hold, [&] { return m_aborted; });
  }
  CLogFile* Log() { return ReportLog(); }

 protected:
  bool RunTestSteps() override {
    m_steps(*this);
    return false;
  }
  // Runs under the run's lock, taken by RequestAbort, and then takes m_abortLock. A step waiting
  // in WaitForAbort holds neither, so it cannot block this call.
  void AbortTest() override {
    std::lock_guard<std::mutex> hold(m_abortLock);
    m_aborted = true;
    m_abortSignal.notify_all();
  }

 private:
  std::function<void(ScriptedTest&)> m_steps;
  std::mutex m_abortLock;
  std::condition_variable m_abortSignal;
  bool m_aborted = false;
};

// Records what a window would show; signals the first row.
class RecordingView : public ITransportTestView {
 public:
  void ResultAdded(TestResult type, const std::string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    rows.emplace_back(type, text);
    m_changed.notify_all();
  }
  void StatusChanged(const std::string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    statuses.push_back(text);
  }
  void TestEnded() override {
    std::lock_guard<std::mutex> hold(m_lock);
    ++ended;
  }
  void WaitForRows(size_t count) {
    std::unique_lock<std::mutex> hold(m_lock);
    // Rows that have already arrived count, so the call returns at once when it comes late.
    m_changed.wait(hold, [&] { return rows.size() >= count; });
  }

  // Public and read without the lock, which is sound only after the test thread has been joined.
  Lines rows;
  std::vector<std::string> statuses;
  int ended = 0;

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
};

struct VerdictCase {
  const char* name;
  std::vector<TestResult> lines;
  TestVerdict verdict;
  const char* status;
  bool lastLinePass;  // a "Test Passed" Pass line closes the list
};

const char kFailedText[] =
    "Test Failed\nPlease check transport settings and then retry this test.\nIf problem persists "
    "please send "
    "an email to help@velumo.test (Click the 'Copy To Clipboard' button and then paste report into "
    "the body "
    "of the email)";

// ErrorBeforePass puts the Error first: the maximum stays 3 through the Pass (0) and Warning (2)
// that follow, so a verdict taken from the last line would fail the case. NoLine leaves the worst
// result at -1, which gives DidNotRun and no closing line.
const VerdictCase kVerdicts[] = {
    {"PassOnly",
     {TestResult::Pass},
     TestVerdict::Passed,
     "Test Passed\n\nPlease click Close to continue",
     true},
    {"InformationalOnly",
     {TestResult::Informational},
     TestVerdict::Passed,
     "Test Passed\n\nPlease click Close to continue",
     true},
    {"Warning",
     {TestResult::Pass, TestResult::Warning, TestResult::Informational},
     TestVerdict::PassedWithWarnings,
     "Test Passed with Warnings\n\nPlease check warnings and then click Close to continue",
     true},
    {"ErrorBeforePass",
     {TestResult::Error, TestResult::Pass, TestResult::Warning},
     TestVerdict::Failed,
     kFailedText,
     false},
    {"NoLine",
     {},
     TestVerdict::DidNotRun,
     "Test did not run properly please close window and try again",
     false},
};

class TransportTestVerdict : public testing::TestWithParam<VerdictCase> {};

// Runs on the calling thread, so the case can be captured by reference and the checks need no
// waiting. For the Warning case the expected list is its three lines plus the closing Pass, four
// in all.
TEST_P(TransportTestVerdict, FollowsTheWorstLine) {
  const VerdictCase& c = GetParam();
  ScriptedTest test([&](ScriptedTest& t) {
    for (TestResult type : c.lines) EXPECT_FALSE(t.AddResult(type, "step"));
  });
  ASSERT_TRUE(test.Run());
  EXPECT_EQ(test.GetVerdict(), c.verdict);
  EXPECT_EQ(test.GetStatusText(), c.status);
  EXPECT_EQ(test.GetState(), CVelumoTransportTest::kEnded);
  EXPECT_TRUE(test.CanClose());
  Lines expected;
  for (TestResult type : c.lines) expected.emplace_back(type, "step");
  if (c.lastLinePass) expected.emplace_back(TestResult::Pass, "Test Passed");
  EXPECT_EQ(test.GetResults(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransportTestVerdict, testing::ValuesIn(kVerdicts),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TransportTest, ReportHasStampedLinesAndTheTransportsTrace) {
  ScriptedTest test([](ScriptedTest& t) {
    t.AddResult(TestResult::Informational, "Sending AT command...");
    CLogFile::Write(t.Log(), "TX: AT\r");
    t.AddResult(TestResult::Warning, "Unable to get device information");
  });
  test.Run();
  const std::string stamp = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d - )";
  // regex_match must cover the whole report, so a fifth line or a missing stamp fails. The
  // carriage return sent in the trace comes out as a named control byte.
  EXPECT_TRUE(std::regex_match(
      test.GetReportText(),
      std::regex(stamp + "PE: Informational - Sending AT command...\n" + stamp + "TX: AT<CR>\n" +
                 stamp + "PE: Warning - Unable to get device information\n" + stamp +
                 "PE: Pass - Test Passed\n")))
      << test.GetReportText();
  EXPECT_EQ(test.GetReportForClipboard().find('\n'), test.GetReportForClipboard().find("\r\n") + 1);
  EXPECT_EQ(test.GetReportForClipboard(),
            std::regex_replace(test.GetReportText(), std::regex("\n"), "\r\n"));
}

// The Pass raises the worst result from -1 to 0 and the exception's Error line to 3. A failed run
// gets no closing line, so that Error is the last result.
TEST(TransportTest, EscapedSystemExceptionGivesItsDescription) {
  ScriptedTest test([](ScriptedTest& t) {
    t.AddResult(TestResult::Pass, "Connected OK");
    throw CCommsException("Could not open port COM9", E_FAIL);
  });
  test.Run();
  EXPECT_EQ(test.GetVerdict(), TestVerdict::Failed);
  EXPECT_EQ(test.GetResults().back(),
            std::make_pair(TestResult::Error, std::string("Could not open port COM9")));
  const std::string report = test.GetReportText();
  EXPECT_NE(report.find("EX: Comms"), std::string::npos) << report;
  EXPECT_NE(report.find("CVelumoTransportTestDlg::RunTestThreadFunc"), std::string::npos) << report;
  EXPECT_LT(report.find("EX: "), report.find("PE: Error - Could not open port COM9")) << report;
}

TEST(TransportTest, OtherExceptionsGiveExceptionOccurred) {
  // A standard exception, a ComError and a plain int are all outside CGeneralException, so each
  // reaches the catch-all and its own text stays out of the result line.
  const std::vector<std::function<void()>> throwers = {
      [] { throw std::runtime_error("boom"); },
      [] { throw platform::com::ComError(E_FAIL, "bus gone"); }, [] { throw 42; }};
  for (const auto& thrower : throwers) {
    ScriptedTest test([&](ScriptedTest&) { thrower(); });
    test.Run();
    EXPECT_EQ(test.GetVerdict(), TestVerdict::Failed);
    EXPECT_EQ(test.GetResults(), (Lines{{TestResult::Error, "Exception Occurred"}}));
    EXPECT_NE(test.GetReportText().find("EX: "), std::string::npos);
  }
}

TEST(TransportTest, AbortEndsTheRunAfterTheCurrentStep) {
  RecordingView view;
  ScriptedTest test([](ScriptedTest& t) {
    // The abort may land before this returns: the step goes on to its command either way.
    static_cast<void>(t.AddResult(TestResult::Informational, "Sending AT command..."));
    t.WaitForAbort();  // the running command, broken by AbortTest
    // The abort state was set before the wait was broken, so this line is recorded and answers
    // true, and the step after it is not reached.
    if (t.AddResult(TestResult::Error, "Connection Failed")) return;
    t.AddResult(TestResult::Pass, "never shown");
  });
  test.SetView(&view);
  ASSERT_TRUE(test.Start());
  // Refused for certain: the first run cannot end before the abort, since its step waits for it.
  EXPECT_FALSE(test.Start());
  view.WaitForRows(1);
  EXPECT_FALSE(test.CanClose());
  EXPECT_TRUE(test.RequestAbort());
  test.WaitUntilEnded();

  // Aborted although an Error line was recorded, because Finish looks at the state before the
  // worst result.
  EXPECT_EQ(test.GetVerdict(), TestVerdict::Aborted);
  EXPECT_EQ(test.GetStatusText(), "Test aborted by user");
  const Lines expected = {{TestResult::Informational, "Sending AT command..."},
                          {TestResult::Error, "Connection Failed"},
                          {TestResult::Informational, "Test Aborted"}};
  EXPECT_EQ(test.GetResults(), expected);
  EXPECT_EQ(view.rows, expected);
  EXPECT_EQ(view.statuses,
            (std::vector<std::string>{"Test Running......", "Aborting Test, Please Wait......",
                                      "Test aborted by user"}));
  EXPECT_EQ(view.ended, 1);
  EXPECT_TRUE(test.CanClose());
  EXPECT_FALSE(test.RequestAbort());  // after the run the button closes the window
}

TEST(TransportTest, RunsAgainFromAClearReport) {
  int runs = 0;
  ScriptedTest test([&](ScriptedTest& t) {
    // The first run ends with worst result 3. Unless the second starts again from -1, the maximum
    // would stay 3 and its Pass would still give Failed.
    t.AddResult(++runs == 1 ? TestResult::Error : TestResult::Pass, "x");
  });
  test.Run();
  EXPECT_EQ(test.GetVerdict(), TestVerdict::Failed);
  ASSERT_TRUE(test.Start());
  test.WaitUntilEnded();
  EXPECT_EQ(test.GetVerdict(), TestVerdict::Passed);
  EXPECT_EQ(test.GetResults(), (Lines{{TestResult::Pass, "x"}, {TestResult::Pass, "Test Passed"}}));
  // Prepare must have emptied the report, or the first run's Error would still be found.
  EXPECT_EQ(test.GetReportText().find("PE: Error"), std::string::npos);
}

}  // namespace
