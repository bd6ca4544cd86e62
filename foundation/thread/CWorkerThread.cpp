#include "foundation/thread/CWorkerThread.h"

#include <system_error>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"

CWorkerThread::CWorkerThread(bool withFinishedEvent, DWORD exitTimeout)
    : m_exitTimeout(exitTimeout) {
  if (withFinishedEvent) m_finished = std::make_unique<platform::sync::Event>(true, false);
}

CWorkerThread::~CWorkerThread() { EndThread(); }

void CWorkerThread::EndThread() noexcept {
  CallWithEventLogLadder("CWorkerThread::~CWorkerThread", [&] {
    SignalStop();
    WaitForThreadExit(false);
  });
  // The thread may still use this object: wait until it has ended.
  if (m_thread.joinable()) m_thread.join();
}

void CWorkerThread::Start() {
  if (m_thread.joinable()) ThrowCOMError(E_FAIL, "Thread already started");
  m_stop.Reset();
  if (m_finished) m_finished->Reset();
  m_ended.Reset();
  try {
    m_thread = std::thread(&CWorkerThread::ThreadBody, this);
  } catch (const std::system_error&) {
    ThrowCOMError(E_FAIL, "Could not create worker thread");
  }
}

void CWorkerThread::SignalStop() {
  if (m_thread.joinable()) m_stop.Request();
}

bool CWorkerThread::WaitForStopSignal(DWORD milliseconds) {
  return m_stop.Wait(milliseconds) == WAIT_OBJECT_0;
}

void CWorkerThread::WaitForThreadExit(bool /*messageAware*/) {
  if (!m_thread.joinable()) return;
  platform::sync::Event& awaited = m_finished ? *m_finished : m_ended;
  if (awaited.Wait(m_exitTimeout) != WAIT_OBJECT_0)
    ThrowCOMError(E_FAIL, "Could not stop Engine worker thread");
  // After the finished event the thread does nothing but return.
  m_thread.join();
}

void CWorkerThread::ThreadBody() {
  // Run's answer would be the thread's exit code; nothing on this platform reads one.
  CallWithEventLogLadder("CSMSEngine::WorkerThreadNS", [&] { (void)Run(); });
  if (m_finished) m_finished->Set();
  m_ended.Set();
}
