/*
 * Drives one test run from start to verdict. Start and Run both pass through Prepare, which
 * refuses a second run and clears the last one, and then go through RunTestThreadFunc, on a new
 * thread or on the caller's. The steps feed AddResult, which tracks the highest severity seen, and
 * Finish turns that number or a pending abort into the verdict. State, results and status text are
 * guarded by m_lock, which is taken again inside Finish and so must be re-entrant.
 */
#include "plugins/common/test/CVelumoTransportTest.h"

#include <algorithm>

#include "foundation/config/CConfigVelumo.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/util/StringUtils.h"
#include "platform/registry/Registry.h"

namespace {

// The test dialog's known label: its test thread runs here.
constexpr const char* kThreadFunction = "CVelumoTransportTestDlg::RunTestThreadFunc";

}  // namespace

std::string TestResultName(int type) {
  switch (type) {
    case 0:
      return "Pass";
    case 1:
      return "Informational";
    case 2:
      return "Warning";
    case 3:
      return "Error";
    default:
      return "Unknown";
  }
}

std::string ReadSupportAddress() {
  namespace reg = platform::registry;
  std::string address;
  HKEY key = nullptr;
  if (reg::OpenKey(HKEY_LOCAL_MACHINE, CConfigVelumo::kProductKeyPath, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    // Clearing after a failed read makes the fallback below apply, as it does when the key cannot
    // be opened.
    if (reg::QueryValue(key, "SupportAddress", &address) != ERROR_SUCCESS) address.clear();
    reg::CloseKey(key);
  }
  return address.empty() ? kDefaultSupportAddress : address;
}

CVelumoTransportTest::CVelumoTransportTest(std::string supportAddress)
    : m_supportAddress(std::move(supportAddress)) {}

CVelumoTransportTest::~CVelumoTransportTest() { StopAndJoin(); }

// Returns at once without a thread to join, as when the base destructor calls it after a derived
// one has. Must not be called on the test thread, which would join itself.
void CVelumoTransportTest::StopAndJoin() {
  if (!m_thread.joinable()) return;
  RequestAbort();
  m_thread.join();
}

bool CVelumoTransportTest::Prepare() {
  {
    CMutexLock hold(m_lock);
    if (m_state == kRunning || m_state == kAbortRequested) return false;
  }
  // An ended run leaves its thread joinable until it is joined, and assigning a new std::thread
  // over a joinable one would terminate the program.
  if (m_thread.joinable()) m_thread.join();
  m_reportLog.Clear();
  CMutexLock hold(m_lock);
  m_state = kRunning;
  m_verdict = TestVerdict::None;
  m_results.clear();
  SetStatus("Test Running......");
  return true;
}

bool CVelumoTransportTest::Start() {
  if (!Prepare()) return false;
  m_thread = std::thread([this] { RunTestThreadFunc(); });
  return true;
}

bool CVelumoTransportTest::Run() {
  if (!Prepare()) return false;
  RunTestThreadFunc();
  return true;
}

void CVelumoTransportTest::WaitUntilEnded() {
  if (m_thread.joinable()) m_thread.join();
}

bool CVelumoTransportTest::AddResult(TestResult type, const std::string& text) {
  if (m_view) m_view->ResultAdded(type, text);
  bool abortRequested = false;
  {
    CMutexLock hold(m_lock);
    // Keeps only the maximum: Warning (2) followed by Pass (0) stays 2.
    m_worstResult = std::max(m_worstResult, static_cast<int>(type));
    abortRequested = m_state == kAbortRequested;
    m_results.emplace_back(type, text);
  }
  CLogFile::Write(&m_reportLog, "PE: " + TestResultName(static_cast<int>(type)) + " - " + text);
  return abortRequested;
}

void CVelumoTransportTest::RunTestThreadFunc() {
  {
    CMutexLock hold(m_lock);
    m_worstResult = -1;
  }
  try {
    // The ladder writes the EX line and lets the exception go on to the catches below; one that
    // left a thread function would end the process.
    CallWithLogFileLadder(&m_reportLog, kThreadFunction, [&] { RunTestSteps(); });
  } catch (const CGeneralException& e) {
    AddResult(TestResult::Error, e.GetDescription());
  } catch (...) {
    AddResult(TestResult::Error, "Exception Occurred");
  }
  Finish();
}

// Holds the lock from the state check to kEnded, so no abort can slip in between. An abort wins
// over an Error line, and a closing Pass cannot lower a worst result of 2.
void CVelumoTransportTest::Finish() {
  CMutexLock hold(m_lock);
  if (m_state == kAbortRequested) {
    m_verdict = TestVerdict::Aborted;
    SetStatus("Test aborted by user");
    AddResult(TestResult::Informational, "Test Aborted");
  } else if (m_worstResult == 0 || m_worstResult == 1) {
    m_verdict = TestVerdict::Passed;
    SetStatus("Test Passed\n\nPlease click Close to continue");
    AddResult(TestResult::Pass, "Test Passed");
  } else if (m_worstResult == 2) {
    m_verdict = TestVerdict::PassedWithWarnings;
    SetStatus(
        "Test Passed with Warnings\n\nPlease check warnings and then click Close to continue");
    AddResult(TestResult::Pass, "Test Passed");
  } else if (m_worstResult == 3) {
    m_verdict = TestVerdict::Failed;
    SetStatus(
        "Test Failed\nPlease check transport settings and then retry this test.\nIf problem "
        "persists please "
        "send an email to " +
        m_supportAddress +
        " (Click the 'Copy To Clipboard' button and then paste report into the body of the email)");
  } else {
    m_verdict = TestVerdict::DidNotRun;
    SetStatus("Test did not run properly please close window and try again");
  }
  m_state = kEnded;
  if (m_view) m_view->TestEnded();
}

bool CVelumoTransportTest::RequestAbort() {
  CMutexLock hold(m_lock);
  if (m_state != kRunning) return false;
  // Set before AbortTest, so a step that it wakes gets true from its next AddResult.
  m_state = kAbortRequested;
  AbortTest();
  SetStatus("Aborting Test, Please Wait......");
  return true;
}

bool CVelumoTransportTest::CanClose() {
  CMutexLock hold(m_lock);
  return m_state == kEnded;
}

void CVelumoTransportTest::SetStatus(const std::string& text) {
  m_statusText = text;
  if (m_view) m_view->StatusChanged(text);
}

CVelumoTransportTest::State CVelumoTransportTest::GetState() {
  CMutexLock hold(m_lock);
  return m_state;
}

int CVelumoTransportTest::GetWorstResult() {
  CMutexLock hold(m_lock);
  return m_worstResult;
}

TestVerdict CVelumoTransportTest::GetVerdict() {
  CMutexLock hold(m_lock);
  return m_verdict;
}

std::string CVelumoTransportTest::GetStatusText() {
  CMutexLock hold(m_lock);
  return m_statusText;
}

// Returns a copy, so the caller can walk it while a run adds lines.
std::vector<std::pair<TestResult, std::string>> CVelumoTransportTest::GetResults() {
  CMutexLock hold(m_lock);
  return m_results;
}

std::string CVelumoTransportTest::GetReportForClipboard() const {
  return ReplaceAll(GetReportText(), "\n", "\r\n");
}
