#pragma once
// One call on a line: its state as the notifications report it, the comm handle of the
// connected call, and the drop.
//
// Threads: the caller's thread waits on the state; the notification thread calls
// LineCallBackProc and may drop the call (idle, line closed) at the same time as the caller:
// the re-entry flag lets only the first drop do the work.

#include <atomic>
#include <mutex>

#include "foundation/sync/CMutex.h"
#include "platform/sync/Event.h"
#include "platform/telephony/LineTypes.h"

class CLogFile;

namespace plugins::tap {

class CTAPILine;

class CTAPICall {
 public:
  CTAPICall(CTAPILine* line, CLogFile* log);
  ~CTAPICall();  // drops the call
  CTAPICall(const CTAPICall&) = delete;
  CTAPICall& operator=(const CTAPICall&) = delete;

  void DropCall();
  uint32_t WaitForCallStateChange(uint32_t timeout, bool& signalled);
  uint32_t WaitForStates(uint32_t mask, uint32_t timeout, bool& timedOut);
  void LineCallBackProc(const platform::telephony::LineMessage& message);

  void SetHandle(platform::telephony::HCALL call) { m_hCall = call; }
  platform::telephony::HCALL Handle() const { return m_hCall; }
  platform::telephony::CommHandle GetCommHandle();
  uint32_t GetCallState() const { return m_callState; }
  uint32_t GetDisconnectMode() const { return m_disconnectMode; }

  // "Remote Party Disconnected" and the rest, by disconnect mode.
  static std::string DisconnectModeText(uint32_t mode);

 private:
  void CloseCommHandle();

  CTAPILine* m_line;
  std::atomic<platform::telephony::HCALL> m_hCall{0};
  std::mutex m_commLock;
  platform::telephony::CommHandle m_commHandle;
  std::atomic<uint32_t> m_callState{0};
  std::atomic<uint32_t> m_disconnectMode{0};
  platform::sync::Event m_hEvntStateChanged{false, false};
  CMutex m_mutex;
  bool m_reentered = false;
  CLogFile* m_log;
};

}  // namespace plugins::tap
