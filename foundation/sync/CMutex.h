#pragma once
// CMutex, the system's mutex (re-entrant for its owner thread), CMutexLock, its scoped holder,
// and WaitWithMessagePump, the wait that keeps the waiting thread's messages flowing.

#include <string>

#include "platform/com/HResult.h"
#include "platform/sync/Mutex.h"
#include "platform/sync/Waitable.h"

class CLogFile;

// Waits for `handle` while serving the calling thread's message loop (if the thread has one):
// waits 0 ms on the first turn and after each dispatched message, 200 ms otherwise; at most
// one message is dispatched per turn. Answers the first result other than WAIT_TIMEOUT, or
// WAIT_TIMEOUT once `timeout` ms have passed (INFINITE: never). A timeout of 0 makes exactly
// one 0 ms wait and dispatches nothing. Messages run inside the wait: callers must expect
// re-entrant calls.
DWORD WaitWithMessagePump(platform::sync::Waitable& handle, DWORD timeout);

class CMutex {
 public:
  CMutex() = default;
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // True only when obtained (WAIT_OBJECT_0). A mutex abandoned by a thread that ended holding
  // it counts as not obtained; it is released at once, so the next wait can obtain it.
  bool Wait(DWORD milliseconds);
  void Release();

 private:
  platform::sync::Mutex m_mutex;
};

// Waits for the mutex at construction and releases it at destruction when obtained. With
// reportFailures, a failed wait and the needless release at destruction are written to the
// event log and as "TR: " lines to `log` (which may be null).
class CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex, CLogFile* log = nullptr, std::string caller = {},
                      DWORD timeout = INFINITE, bool reportFailures = false);
  ~CMutexLock();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

  // False when the wait did not get the mutex: the guarded data must not be touched.
  bool IsObtained() const { return m_obtained; }

 private:
  CMutex& m_mutex;
  CLogFile* m_log;
  std::string m_caller;
  bool m_obtained;
  bool m_reportFailures;
};
