// A short tour of what the foundation library does today: trace log lines, exception reports
// in the event log and as COM method errors, and a worker thread that starts and stops.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"
#include "foundation/thread/CWorkerThread.h"
#include "foundation/util/StringUtils.h"
#include "platform/com/ErrorInfo.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/paths/Paths.h"

namespace {

// Counts passes until it is stopped; the third pass fails once, to show the thread's report.
class DemoWorker : public CWorkerThread {
 public:
  DemoWorker() : CWorkerThread(true) {}
  ~DemoWorker() override { EndThread(); }
  int passes = 0;

 protected:
  DWORD Run() override {
    while (!WaitForStopSignal(20)) {
      if (++passes == 3) throw CCommsException("Handset did not answer", E_FAIL);
    }
    return 0;
  }
};

void Show(const std::string& title, const std::string& text) {
  std::cout << "  " << title << ":\n";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) std::cout << "    " << line << "\n";
}

}  // namespace

int main() {
  const char* home = std::getenv("VELUMO_HOME");
  if (home == nullptr || *home == '\0') {
    char folder[] = "/tmp/velumo-demo-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    setenv("VELUMO_HOME", folder, 1);
  }
  const std::string logDir = platform::paths::LogDir();
  if (!platform::paths::EnsureDir(logDir)) {
    std::cerr << "cannot create " << logDir << "\n";
    return 1;
  }
  // The demo keeps its event-log records to itself instead of the machine's log.
  platform::eventlog::testing::EventLogCapture eventLog;

  std::cout << "Velumo foundation demo (VELUMO_HOME=" << std::getenv("VELUMO_HOME") << ")\n\n";

  std::cout << "1. Trace log\n";
  CLogFile log(logDir + "/demo.log");
  CLogFile::Write(&log, "IF: Port /dev/ttyUSB0 opened");
  CLogFile::Write(&log, "TX: AT+CMGS=23\r");
  CLogFile::Write(&log, "RX: \r\n> ");
  std::ifstream in(log.GetFilename());
  std::stringstream content;
  content << in.rdbuf();
  Show("wrote " + log.GetFilename(), content.str());

  std::cout << "\n2. Exception reports\n";
  const auto fail = [] { throw CProtocolException("+CMS ERROR: 500", E_FAIL, 500); };
  CallWithEventLogLadder("CATDevice::SendMessage", fail);
  if (auto record = eventLog.Next())
    Show("event-log record (tag " + record->tag + ")", record->text);
  const HRESULT hr =
      CallWithComMethodLadder("CSMSEngine::SendMessage", "SMSEngine", "ISMSEngine", fail);
  auto info = platform::com::TakeErrorInfo();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  Show(std::string("COM method answer ") + code, info ? info->description : "");

  std::cout << "\n3. Worker thread\n";
  {
    DemoWorker worker;
    worker.Start();
    if (auto record = eventLog.Next()) Show("its Run failed on pass 3 and reported", record->text);
    worker.WaitForThreadExit(false);
    std::cout << "  the thread ended after " << worker.passes << " passes\n";
    DemoWorker steady;
    steady.Start();
    steady.SignalStop();
    steady.WaitForThreadExit(false);
    std::cout << "  a second worker was started, signalled and stopped\n";
  }

  std::cout << "\nDone.\n";
  return 0;
}
