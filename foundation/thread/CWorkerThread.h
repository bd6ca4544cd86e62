#pragma once
// The base of the services' long-running background threads. A subclass supplies Run; the
// base starts the thread, gives it a stop event to wait on, reports any exception that escapes
// Run to the event log (under "CSMSEngine::WorkerThreadNS") and stops it with a bounded wait.
//
// Thread rules: Start, SignalStop and WaitForThreadExit are called from the owner's thread; the
// worker reads the stop event through WaitForStopSignal, and hands GetStopRequest to the
// blocking calls of other layers (sockets, mail) so that a stop ends them too.
// A subclass whose Run uses its own members must call EndThread in its own destructor: when
// the base destructor runs, the subclass part that Run uses is already gone.
// There is no COM apartment to enter on this platform: the thread body calls Run directly.

#include <memory>
#include <thread>

#include "platform/com/HResult.h"
#include "platform/sync/Event.h"
#include "platform/sync/StopRequest.h"

class CWorkerThread {
 public:
  static constexpr DWORD kDefaultExitTimeout = 30000;

  // withFinishedEvent: the thread sets a finished event as its last act and WaitForThreadExit
  // waits for that. exitTimeout: how long WaitForThreadExit waits, in milliseconds.
  explicit CWorkerThread(bool withFinishedEvent, DWORD exitTimeout = kDefaultExitTimeout);
  // EndThread.
  virtual ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Fails (ThrowCOMError, E_FAIL) with "Thread already started" while a thread is held, and
  // with "Could not create worker thread" when none can be created.
  virtual void Start();
  // Sets the stop event when a thread is held; does nothing otherwise.
  virtual void SignalStop();
  // True when the stop event is signalled within the time: the sleep of Run loops.
  bool WaitForStopSignal(DWORD milliseconds);
  // Waits up to the exit time-out for the thread to finish and releases it; fails
  // (ThrowCOMError, E_FAIL) with "Could not stop Engine worker thread" and keeps the thread
  // otherwise. messageAware is accepted for the callers' sake: no message ends the wait early,
  // and none is served, on either road.
  void WaitForThreadExit(bool messageAware);

 protected:
  // The subclass's work; its answer is the thread's exit code.
  virtual DWORD Run() = 0;
  // For destructors: SignalStop, then WaitForThreadExit. Whatever either throws (the exit
  // time-out above all) is reported to the event log, and the call then waits on until the
  // thread has ended, so that no object the thread uses is destroyed under it. Never throws.
  void EndThread() noexcept;
  // Requested from SignalStop until the next Start.
  const platform::sync::StopRequest& GetStopRequest() const { return m_stop; }

 private:
  void ThreadBody();

  platform::sync::StopRequest m_stop;
  std::unique_ptr<platform::sync::Event> m_finished;  // only when asked for
  platform::sync::Event m_ended{true, false};         // set when the thread body returns
  std::thread m_thread;
  DWORD m_exitTimeout;
};
