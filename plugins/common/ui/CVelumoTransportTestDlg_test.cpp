/*
 * Drives the test window through real runs of a scripted transport test that reports given lines
 * and can be held after the first one. Reports reach the widgets through the event queue, so the
 * tests wait for a visible state, such as a row count or the "Close" label, before they check
 * anything else. A table covers the verdicts of finished runs; the other tests cover closing and
 * aborting during a run, the copied report, the error box and the screenshots.
 */
#include "plugins/common/ui/CVelumoTransportTestDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <condition_variable>
#include <mutex>

#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"

namespace {

using platform::ui::FindControl;
namespace uitest = platform::ui::testing;
using Lines = std::vector<std::pair<TestResult, std::string>>;

// Also spelled out in the expected failure status and in the expected message after copying, so
// the three must change together.
constexpr const char* kSupport = "help@velumo.test";

// Adds its lines; with `holdAfterFirst`, waits after the first line until aborted or released.
class ScriptedTest : public CVelumoTransportTest {
 public:
  explicit ScriptedTest(Lines lines, bool holdAfterFirst = false)
      : CVelumoTransportTest(kSupport), m_lines(std::move(lines)), m_hold(holdAfterFirst) {}
  // Joins the thread here because RunTestSteps uses the members of this class, which are already
  // destroyed when the base class's destructor runs.
  ~ScriptedTest() override { StopAndJoin(); }
  std::string GetTitle() override { return "Scripted Test"; }
  // The gate stays open once opened. A release that comes before the run reaches its wait is
  // therefore not lost, as the wait checks m_open first.
  void Release() {
    std::lock_guard<std::mutex> hold(m_gateLock);
    m_open = true;
    m_gate.notify_all();
  }

 protected:
  // Reports the lines in order. A true from AddResult ends the steps at once and is passed on;
  // running through all the lines returns false.
  bool RunTestSteps() override {
    for (size_t i = 0; i < m_lines.size(); ++i) {
      if (AddResult(m_lines[i].first, m_lines[i].second)) return true;
      // The hold comes after the first line was added, so a test can wait for exactly one row and
      // then know that the run is still going.
      if (i == 0 && m_hold) {
        std::unique_lock<std::mutex> hold(m_gateLock);
        m_gate.wait(hold, [this] { return m_open; });
      }
    }
    return false;
  }
  // Without this an aborted run would stay at the gate, and neither the abort nor the window's
  // destructor, which waits for the run, would come to an end.
  void AbortTest() override { Release(); }

 private:
  Lines m_lines;
  bool m_hold;
  std::mutex m_gateLock;
  std::condition_variable m_gate;
  bool m_open = false;
};

QString Status(const QDialog& dialog) {
  return FindControl<QLabel>(&dialog, CVelumoTransportTestDlg::kStatus)->text();
}
QPushButton* Button(const QDialog& dialog, int id) { return FindControl<QPushButton>(&dialog, id); }

QStringList Rows(const QDialog& dialog) {
  QStringList rows;
  auto* list = FindControl<QTreeWidget>(&dialog, CVelumoTransportTestDlg::kResults);
  for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
  return rows;
}

// The label starts as "Abort Test" and is changed by the window's queued end-of-run step, so
// "Close" also means that the rows posted before it are in the list.
bool Ended(const QDialog& dialog) {
  return Button(dialog, CVelumoTransportTestDlg::kAbortClose)->text() == "Close";
}

// `status` is the whole status text, while `lastRow` is compared with the final row only, whether
// that is a verdict or one of the test's own lines.
struct VerdictCase {
  const char* name;
  Lines lines;
  const char* status;
  const char* lastRow;  // null: no verdict row
};
// The verdict row and the status can differ: a run with warnings ends with the row "Test Passed"
// while the status mentions the warnings. A failed run ends with the error's own line, and a run
// that adds nothing leaves the list empty.
const VerdictCase kVerdicts[] = {
    {"Passed",
     {{TestResult::Informational, "Connecting"}, {TestResult::Pass, "Connected OK"}},
     "Test Passed\n\nPlease click Close to continue",
     "Test Passed"},
    {"Warnings",
     {{TestResult::Pass, "OK received"}, {TestResult::Warning, "Unable to get device information"}},
     "Test Passed with Warnings\n\nPlease check warnings and then click Close to continue",
     "Test Passed"},
    {"Failed",
     {{TestResult::Error, "Connection Failed"}},
     "Test Failed\nPlease check transport settings and then retry this test.\nIf problem persists "
     "please send "
     "an email to help@velumo.test (Click the 'Copy To Clipboard' button and then paste report "
     "into the body "
     "of the email)",
     "Connection Failed"},
    {"NothingAdded", {}, "Test did not run properly please close window and try again", nullptr}};

class TestWindowVerdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(TestWindowVerdict, ShowsRowsAndVerdictThenOffersClose) {
  uitest::TestApplication();
  // Declared before the window, since locals are destroyed in reverse order and the window's
  // destructor still needs its test.
  ScriptedTest test(GetParam().lines);
  CVelumoTransportTestDlg dialog(test, nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Scripted Test");
  EXPECT_FALSE(Button(dialog, CVelumoTransportTestDlg::kCopyToClipboard)->isEnabled());
  dialog.show();
  dialog.StartTest();
  // The window's thread has to process the queued changes first; a check straight after StartTest
  // would find the old state.
  ASSERT_TRUE(uitest::WaitFor([&] { return Ended(dialog); }));
  EXPECT_EQ(Status(dialog).toStdString(), GetParam().status);
  const QStringList rows = Rows(dialog);
  if (GetParam().lastRow) {
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.back().toStdString(), GetParam().lastRow);
  } else {
    EXPECT_TRUE(rows.isEmpty());
  }
  EXPECT_TRUE(Button(dialog, CVelumoTransportTestDlg::kCopyToClipboard)->isEnabled());
  // With the run over, the same button takes its closing path: there is nothing left to abort,
  // CanClose agrees, and accept sets the result checked below.
  Button(dialog, CVelumoTransportTestDlg::kAbortClose)->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, TestWindowVerdict, testing::ValuesIn(kVerdicts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CVelumoTransportTestDlg, RefusesToCloseWhileRunningAndAbortsOnRequest) {
  uitest::TestApplication();
  ScriptedTest test(
      {{TestResult::Informational, "Sending AT command..."}, {TestResult::Pass, "OK received"}},
      true);
  CVelumoTransportTestDlg dialog(test, nullptr);
  dialog.show();
  dialog.StartTest();
  // One row means that the run has started and gone no further than the gate, so the attempts to
  // close below meet a running test.
  ASSERT_TRUE(uitest::WaitFor([&] { return Rows(dialog).size() == 1; }));
  EXPECT_EQ(Status(dialog), "Test Running......");

  dialog.reject();  // Escape
  dialog.close();   // the close box
  EXPECT_TRUE(dialog.isVisible());

  Button(dialog, CVelumoTransportTestDlg::kAbortClose)->click();
  ASSERT_TRUE(uitest::WaitFor([&] { return Ended(dialog); }));
  EXPECT_EQ(Status(dialog), "Test aborted by user");
  // The second line still appears: the abort opens the gate, the loop goes on to add "OK
  // received", and the row about the abort follows it.
  EXPECT_EQ(Rows(dialog), QStringList({"Sending AT command...", "OK received", "Test Aborted"}));
  dialog.reject();
  EXPECT_FALSE(dialog.isVisible());
}

TEST(CVelumoTransportTestDlg, AbortShowsItsStateUntilTheStepEnds) {
  uitest::TestApplication();
  // The step ignores the abort until released, as a device command that is still running.
  class Stubborn : public ScriptedTest {
   public:
    using ScriptedTest::ScriptedTest;

   protected:
    void AbortTest() override {}
  } test({{TestResult::Informational, "Resetting modem..."}}, true);
  CVelumoTransportTestDlg dialog(test, nullptr);
  dialog.show();
  dialog.StartTest();
  ASSERT_TRUE(uitest::WaitFor([&] { return Rows(dialog).size() == 1; }));
  Button(dialog, CVelumoTransportTestDlg::kAbortClose)->click();
  ASSERT_TRUE(
      uitest::WaitFor([&] { return Status(dialog) == "Aborting Test, Please Wait......"; }));
  // The disabled button shows that the request was taken, and it cannot be clicked again while the
  // step is still busy.
  EXPECT_FALSE(Button(dialog, CVelumoTransportTestDlg::kAbortClose)->isEnabled());
  dialog.reject();
  EXPECT_TRUE(dialog.isVisible());
  // AbortTest does nothing in this class, so the run cannot pass the gate without this call.
  test.Release();
  ASSERT_TRUE(uitest::WaitFor([&] { return Ended(dialog); }));
  EXPECT_EQ(Status(dialog), "Test aborted by user");
}

TEST(CVelumoTransportTestDlg, CopiesTheReportWithCrLfLineEnds) {
  uitest::TestApplication();
  // Collects the message boxes, so that the confirmation after copying can be checked as data.
  uitest::RecordedBoxes boxes;
  ScriptedTest test({{TestResult::Pass, "Connected OK"}, {TestResult::Warning, "No device"}});
  CVelumoTransportTestDlg dialog(test, nullptr);
  dialog.show();
  dialog.StartTest();
  ASSERT_TRUE(uitest::WaitFor([&] { return Ended(dialog); }));
  Button(dialog, CVelumoTransportTestDlg::kCopyToClipboard)->click();

  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  const std::string report = test.GetReportText();
  ASSERT_FALSE(report.empty());
  std::string expected;
  // Builds the expected text from the report by giving each line feed a carriage return, so "a\nb"
  // becomes "a\r\nb".
  for (char c : report) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(copied, expected);
  EXPECT_NE(copied.find(" - PE: Warning - No device\r\n"), std::string::npos);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "Test report copied to clipboard\n\nFor assitance please paste report into an "
            "email\nand send to "
            "help@velumo.test");
  EXPECT_EQ(boxes.boxes[0].caption, "Velumo");
}

TEST(CVelumoTransportTestDlg, ErrorBoxNamesTheFunction) {
  uitest::TestApplication();
  uitest::RecordedBoxes boxes;
  ShowErrorBox("Could not set Clipboard data", "CVelumoTransportTestDlg::OnCopyToClipboard");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "An error has occured\n\nCould not set Clipboard data\n\nFunction: "
            "CVelumoTransportTestDlg::OnCopyToClipboard");
  // The part before the dash comes from GetEventSourceName, so this also pins the name it yields
  // in the test program.
  EXPECT_EQ(boxes.boxes[0].caption, "VelumoServer - Error Occurred");
}

TEST(CVelumoTransportTestDlg, Screenshots) {
  uitest::TestApplication();
  ScriptedTest failed({{TestResult::Informational, "Connecting to Handset on COM1...."},
                       {TestResult::Informational, "Settings: baud=19200 parity=N data=8 stop=1"},
                       {TestResult::Pass, "Connected OK"},
                       {TestResult::Warning, "Unable to get device information"},
                       {TestResult::Error, "PIN Incorrect"}});
  CVelumoTransportTestDlg dialog(failed, nullptr);
  dialog.show();
  dialog.StartTest();
  // Waits for the end so that the picture shows all the rows, the verdict and the "Close" button.
  ASSERT_TRUE(uitest::WaitFor([&] { return Ended(dialog); }));
  uitest::SaveScreenshot(&dialog, "transport-test-failed");

  // Held after its only line, so the picture is taken in a state that cannot change until Release
  // is called.
  ScriptedTest running({{TestResult::Informational, "Connecting to Handset on COM1...."}}, true);
  CVelumoTransportTestDlg runningDialog(running, nullptr);
  runningDialog.show();
  runningDialog.StartTest();
  ASSERT_TRUE(uitest::WaitFor([&] { return Rows(runningDialog).size() == 1; }));
  uitest::SaveScreenshot(&runningDialog, "transport-test-running");
  running.Release();
  ASSERT_TRUE(uitest::WaitFor([&] { return Ended(runningDialog); }));
}

}  // namespace
