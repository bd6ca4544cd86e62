#pragma once
// The transport test without its window: runs a transport's test steps on a thread of its own,
// records each step's typed result line, keeps the time-stamped report of the run, takes the
// user's abort and gives the verdict. Each transport derives from it and supplies its title and
// its steps; the test window (or a headless caller) drives the object and watches it through a
// ITransportTestView.
//
// A run: Start() (or Run() on the caller's own thread) -> the steps call
// AddResult for every line and stop as soon as it answers true (abort requested) -> the verdict
// is set, with a last line, and the state becomes Ended.
//
// Report lines: "PE: <Pass|Informational|Warning|Error> - <text>" for each result; an exception
// that escapes the steps adds an "EX: " line and an Error line with its description ("Exception
// Occurred" outside the system's exception family); a transport may write its own trace into
// ReportLog() between them.
//
// Threads: AddResult, RequestAbort and every getter may be called from any thread; state and
// worst result are guarded by one re-entrant lock. The view is called on the test thread: the
// row before the lock is taken, the verdict and the end while it is held, so a view must not
// wait for the user-interface thread. A derived class whose steps use its own members calls
// StopAndJoin() in its destructor.

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/sync/CMutex.h"
#include "plugins/common/test/CTestReportLog.h"

// The type of a result line; its icon and report name.
enum class TestResult { Pass = 0, Informational = 1, Warning = 2, Error = 3 };

// "Pass", "Informational", "Warning", "Error"; "Unknown" for anything else (-1).
std::string TestResultName(int type);

enum class TestVerdict {
  None,                // still running, or never started
  Passed,              // worst line Pass or Informational
  PassedWithWarnings,  // worst line Warning
  Failed,              // an Error line
  Aborted,             // the user aborted
  DidNotRun            // no line at all
};

// What the test window shows: one row per line, the state text, and the end of the run (the
// abort button becomes "Close" and the report may be copied).
class ITransportTestView {
 public:
  virtual ~ITransportTestView() = default;
  virtual void ResultAdded(TestResult type, const std::string& text) = 0;
  virtual void StatusChanged(const std::string& text) = 0;
  virtual void TestEnded() = 0;
};

// The support address named in the "Test Failed" text and the copy message: the value
// SupportAddress of the product key, or kDefaultSupportAddress when it is missing or empty.
inline constexpr const char* kDefaultSupportAddress = "support@velumo.example";
std::string ReadSupportAddress();

class CVelumoTransportTest {
 public:
  enum State { kNotStarted = 0, kRunning = 1, kAbortRequested = 2, kEnded = 3 };

  explicit CVelumoTransportTest(std::string supportAddress = ReadSupportAddress());
  virtual ~CVelumoTransportTest();
  CVelumoTransportTest(const CVelumoTransportTest&) = delete;
  CVelumoTransportTest& operator=(const CVelumoTransportTest&) = delete;

  // The caption of the test window.
  virtual std::string GetTitle() = 0;

  // Set before Start; null: nobody watches.
  void SetView(ITransportTestView* view) { m_view = view; }

  // State Running, "Test Running......", report and lines cleared, then the steps on a new
  // thread. Refused (false) while a run is going on.
  bool Start();
  // The same run on the calling thread, to its verdict.
  bool Run();
  // Waits until the thread of Start has ended.
  void WaitUntilEnded();

  // Adds a line; true when the user has asked to abort.
  bool AddResult(TestResult type, const std::string& text);

  // The "Abort Test" button: while running, requests the abort (AbortTest, "Aborting Test,
  // Please Wait......") and answers true; in any other state answers false (the window closes).
  bool RequestAbort();
  // Escape and the close box end the window only after the run.
  bool CanClose();

  State GetState();
  int GetWorstResult();  // -1 before the first line
  TestVerdict GetVerdict();
  std::string GetStatusText();
  std::vector<std::pair<TestResult, std::string>> GetResults();
  std::string GetReportText() const { return m_reportLog.GetText(); }
  // The report with CR LF line ends, as the clipboard receives it.
  std::string GetReportForClipboard() const;
  const std::string& GetSupportAddress() const { return m_supportAddress; }

 protected:
  // The transport's steps; true when they stopped because of an abort (not used).
  virtual bool RunTestSteps() = 0;
  // Called under the lock when the user aborts, to break a running wait.
  virtual void AbortTest() {}

  CLogFile* ReportLog() { return &m_reportLog; }
  // Requests an abort of a running thread and waits for it.
  void StopAndJoin();

 private:
  bool Prepare();
  // The thread: the steps, their escaped exception, the verdict.
  void RunTestThreadFunc();
  void SetStatus(const std::string& text);
  void Finish();

  std::string m_supportAddress;
  ITransportTestView* m_view = nullptr;
  CTestReportLog m_reportLog;
  CMutex m_lock;  // state, worst result, verdict, status text, results
  State m_state = kNotStarted;
  int m_worstResult = -1;
  TestVerdict m_verdict = TestVerdict::None;
  std::string m_statusText;
  std::vector<std::pair<TestResult, std::string>> m_results;
  std::thread m_thread;
};
