/*
 * Waits for a mutex in short turns, dispatching the thread's messages between them, and wraps that
 * wait in a scoped lock. CMutexLock's constructor goes through CMutex::Wait to WaitWithMessagePump
 * and keeps the outcome, which decides whether its destructor releases. A failed wait throws
 * nothing here, so the holder has to ask IsObtained.
 */
#include "foundation/sync/CMutex.h"

#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "platform/eventlog/EventLog.h"
#include "platform/msgloop/MessageLoop.h"
#include "platform/sync/TickCount.h"

DWORD WaitWithMessagePump(platform::sync::Waitable& handle, DWORD timeout) {
  const uint32_t start = platform::sync::GetTickCount();
  const auto loop = platform::msgloop::MessageLoop::Current();
  bool dispatched = true;  // the first turn waits 0 ms
  do {
    const DWORD result = handle.Wait(dispatched || timeout == 0 ? 0 : 200);
    if (result != WAIT_TIMEOUT) return result;
    if (timeout == 0) return WAIT_TIMEOUT;
    // Without a loop or a message this is false, so the next turn blocks for up to 200 ms. The
    // timeout is checked only between turns: with 100 ms and no messages, the wait can last about
    // 200 ms.
    dispatched = loop != nullptr && loop->PeekAndDispatchOne();
  } while (timeout >= platform::sync::GetTickCount() - start);
  // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
  return WAIT_TIMEOUT;
}

bool CMutex::Wait(DWORD milliseconds) {
  const DWORD result = WaitWithMessagePump(m_mutex, milliseconds);
  if (result == WAIT_ABANDONED) {
    // The data it guards may be half-changed; report not obtained, but free the mutex so that
    // it does not stay held for ever.
    m_mutex.Release();
  }
  return result == WAIT_OBJECT_0;
}

void CMutex::Release() { m_mutex.Release(); }

CMutexLock::CMutexLock(CMutex& mutex, CLogFile* log, std::string caller, DWORD timeout,
                       bool reportFailures)
    : m_mutex(mutex), m_log(log), m_caller(std::move(caller)), m_reportFailures(reportFailures) {
  m_obtained = m_mutex.Wait(timeout);
  if (!m_obtained && m_reportFailures) {
    const std::string text =
        m_caller + " - CMutexLock::CMutexLock - Unable to obtain mutex in the given timeout";
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE, text, GetEventSourceName());
    CLogFile::Write(m_log, "TR: " + text);
  }
}

CMutexLock::~CMutexLock() {
  // An abandoned mutex was already released in CMutex::Wait, so releasing here without having
  // obtained it would be one release too many.
  if (m_obtained) {
    m_mutex.Release();
  } else if (m_reportFailures) {
    const std::string text = m_caller +
                             " - CMutexLock::~CMutexLock - Mutex release was unnecessary as was "
                             "mutex was never obtained";
    WriteEventLogEntry(EVENTLOG_WARNING_TYPE, text, GetEventSourceName());
    CLogFile::Write(m_log, "TR: " + text);
  }
}
