/*
 * Keeps one line application for the whole process and forwards telephony calls to it. Initialise
 * creates the application and starts a thread that polls it for messages; Uninitialise stops both.
 * Calls in between copy the shared pointer under g_lock and then work without the lock, so a call
 * still running keeps the application alive. The notification log has a lock of its own and does
 * not depend on Initialise.
 */
#include "plugins/tap/CTAPIWrapper.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "platform/sync/Event.h"
#include "plugins/tap/CTAPI.h"
#include "plugins/tap/TapTrace.h"
#include "plugins/tap/TapiError.h"

namespace plugins::tap {
namespace {

std::mutex g_lock;  // the application pointer, the thread, the factory
std::shared_ptr<tel::LineApp> g_app;
// Read once in Initialise and not cleared afterwards, so it counts only while g_app is set.
uint32_t g_deviceCount = 0;
std::thread g_thread;
std::atomic<std::thread::id> g_threadId{};
platform::sync::Event g_stop{true, false};
std::function<tel::LONG(std::unique_ptr<tel::LineApp>&)> g_factory;
std::mutex g_logLock;
CLogFile* g_log = nullptr;

std::shared_ptr<tel::LineApp> App() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_app;
}

// Holds its own reference, so the application outlives the clearing of g_app. The id is stored
// before the first message is taken, so a callback that asks OnNotificationThread gets the right
// answer.
void WorkerThreadNS(std::shared_ptr<tel::LineApp> app) {
  g_threadId = std::this_thread::get_id();
  CallWithEventLogLadder("CTAPIWrapper::WorkerThreadNS", [&] {
    while (!g_stop.IsSet()) {
      tel::LineMessage message;
      if (app->GetMessage(message, 100) == 0) CTAPI::LineCallBackProc(message);
    }
  });
}

}  // namespace

void CTAPIWrapper::Initialise() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_app)
    throw CTAPIException("CTAPIWrapper::Initialise - All ready initialised", kTapiInitialisation,
                         0);
  std::unique_ptr<tel::LineApp> app;
  const tel::LONG result = g_factory ? g_factory(app) : tel::LineApp::Initialize(app);
  // A factory may answer 0 and still leave no application; that fails too, with 0 in the
  // exception. g_app is not set yet, so Initialise can be tried again.
  if (result != 0 || !app)
    throw CTAPIException("CTAPIWrapper::Initialise - lineInitialize", kTapiInitialisation, result);
  g_app = std::move(app);
  g_deviceCount = g_app->DeviceCount();
  // A stop request left by the last Uninitialise would end the new thread's loop at once, so this
  // comes before the start.
  g_stop.Reset();
  g_thread = std::thread(WorkerThreadNS, g_app);
}

// Takes the application and the thread out under g_lock but stops them without it: a callback
// still running on the notification thread may need g_lock, and a join that held it would
// deadlock. A second call finds no application and returns.
void CTAPIWrapper::Uninitialise() {
  std::shared_ptr<tel::LineApp> app;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    app = std::move(g_app);
    thread = std::move(g_thread);
  }
  if (!app) return;
  // The thread is told to stop first: once shut down, the application answers every wait for a
  // message at once, and the shutdown waits for the calls to hang up.
  g_stop.Set();
  if (app->Shutdown() != 0) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE, "CTAPIWrapper::Uninitialise - lineShutdown failed",
                       GetEventSourceName());
  }
  if (thread.joinable()) {
    // When a callback calls this, it runs on the notification thread itself, and a thread cannot
    // join itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  // An id may be used again once its thread has ended, and OnNotificationThread would then be true
  // on an unrelated thread.
  g_threadId = std::thread::id();
}

bool CTAPIWrapper::IsInitialised() { return App() != nullptr; }

uint32_t CTAPIWrapper::DeviceCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_app ? g_deviceCount : 0;
}

std::optional<tel::LineDevCaps> CTAPIWrapper::lineGetDevCaps(uint32_t device) {
  auto app = App();
  if (!app) return std::nullopt;
  uint32_t version = 0;
  if (app->NegotiateAPIVersion(device, tel::kApiVersion, tel::kApiVersion, version) != 0) {
    return std::nullopt;
  }
  tel::LineDevCaps caps;
  if (const tel::LONG r = app->GetDevCaps(device, version, caps); r != 0) {
    throw CTAPIException("CTAPIWrapper::lineGetDevCaps - lineGetDevCaps", kTapiFailed, r);
  }
  return caps;
}

// A missing application and a refused open both throw kTapiCannotOpen; a failed version
// negotiation throws kTapiFailed, so the code tells the steps apart.
tel::HLINE CTAPIWrapper::lineOpen(uint32_t device, uint64_t callbackInstance) {
  auto app = App();
  if (!app)
    throw CTAPIException("CTAPIWrapper::lineOpen - lineOpen", kTapiCannotOpen,
                         tel::LINEERR_INVALAPPHANDLE);
  uint32_t version = 0;
  if (const tel::LONG r =
          app->NegotiateAPIVersion(device, tel::kApiVersion, tel::kApiVersion, version);
      r != 0) {
    throw CTAPIException("CTAPIWrapper::lineOpen - lineNegotiateAPIVersion", kTapiFailed, r);
  }
  tel::HLINE line = 0;
  if (const tel::LONG r = app->Open(device, version, callbackInstance,
                                    tel::LINECALLPRIVILEGE_MONITOR | tel::LINECALLPRIVILEGE_OWNER,
                                    tel::LINEMEDIAMODE_DATAMODEM, line);
      r != 0) {
    throw CTAPIException("CTAPIWrapper::lineOpen - lineOpen", kTapiCannotOpen, r);
  }
  return line;
}

tel::CommHandle CTAPIWrapper::lineGetID(tel::HCALL call) {
  auto app = App();
  tel::CommHandle handle;
  const tel::LONG r =
      app ? app->GetID(call, "comm/datamodem", handle) : tel::LINEERR_INVALAPPHANDLE;
  if (r != 0) throw CTAPIException("CTAPIWrapper::lineGetID - lineGetID", kTapiFailed, r);
  return handle;
}

void CTAPIWrapper::lineGetCallStatus(tel::HCALL call, tel::LineCallStatus& status) {
  auto app = App();
  const tel::LONG r = app ? app->GetCallStatus(call, status) : tel::LINEERR_INVALAPPHANDLE;
  if (r != 0)
    throw CTAPIException("CTAPIWrapper::lineGetCallStatus - lineGetCallStatus", kTapiFailed, r);
}

// Unlike lineOpen, this and the three calls below hand the result back instead of throwing it, so
// the caller must check it.
tel::LONG CTAPIWrapper::lineMakeCall(tel::HLINE line, tel::HCALL& call, const std::string& number,
                                     const tel::LineCallParams& params) {
  auto app = App();
  return app ? app->MakeCall(line, call, number, 0, params) : tel::LINEERR_INVALAPPHANDLE;
}

tel::LONG CTAPIWrapper::lineDrop(tel::HCALL call) {
  auto app = App();
  return app ? app->Drop(call) : tel::LINEERR_INVALAPPHANDLE;
}

tel::LONG CTAPIWrapper::lineDeallocateCall(tel::HCALL call) {
  auto app = App();
  return app ? app->Deallocate(call) : tel::LINEERR_INVALAPPHANDLE;
}

tel::LONG CTAPIWrapper::lineClose(tel::HLINE line) {
  auto app = App();
  return app ? app->Close(line) : tel::LINEERR_INVALAPPHANDLE;
}

void CTAPIWrapper::SetNotificationLog(CLogFile* log) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log = log;
}

// The comparison keeps a departing owner from clearing a log that another has set since.
// NotificationTrace holds the same lock while it writes, so once this returns no trace is still
// using `log`.
void CTAPIWrapper::ForgetNotificationLog(CLogFile* log) {
  std::lock_guard<std::mutex> lock(g_logLock);
  if (g_log == log) g_log = nullptr;
}

void CTAPIWrapper::NotificationTrace(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_logLock);
  (void)CLogFile::Write(g_log, text);
}

bool CTAPIWrapper::OnNotificationThread() {
  return g_threadId.load() == std::this_thread::get_id();
}

void CTAPIWrapper::SetLineAppFactory(
    std::function<tel::LONG(std::unique_ptr<tel::LineApp>&)> factory) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_factory = std::move(factory);
}

}  // namespace plugins::tap
