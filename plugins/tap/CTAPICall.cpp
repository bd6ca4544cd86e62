/*
 * Follows one call from dialling to hang-up: notifications set its state, and the caller's thread
 * waits until that state is one it wants. LineCallBackProc stores what belongs to a state first
 * (comm handle, disconnect mode), then the state, then signals the event, so a waiter that sees
 * the state can read the rest. A drop can start from the caller, from an idle or line-closed
 * notification, or from the destructor, and it goes on to close the line. The line must therefore
 * outlive the call.
 */
#include "plugins/tap/CTAPICall.h"

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/sync/TickCount.h"
#include "plugins/tap/CTAPILine.h"
#include "plugins/tap/CTAPIWrapper.h"
#include "plugins/tap/TapTrace.h"
#include "plugins/tap/TapiError.h"

namespace plugins::tap {

namespace tel = platform::telephony;

CTAPICall::CTAPICall(CTAPILine* line, CLogFile* log) : m_line(line), m_log(log) {}

CTAPICall::~CTAPICall() { DropCall(); }

// Compares whole values, not bits: 32 (busy) gives "Disconnected: Busy", while a value with two
// modes set falls to the default and is shown in hex.
std::string CTAPICall::DisconnectModeText(uint32_t mode) {
  switch (mode) {
    case tel::LINEDISCONNECTMODE_NORMAL:
      return "Remote Party Disconnected";
    case tel::LINEDISCONNECTMODE_UNKNOWN:
      return "Disconnected: Unknown reason";
    case tel::LINEDISCONNECTMODE_REJECT:
      return "Remote Party rejected call";
    case tel::LINEDISCONNECTMODE_PICKUP:
      return "Disconnected: Call was picked up on another phone";
    case tel::LINEDISCONNECTMODE_FORWARDED:
      return "Disconnected: Forwarded";
    case tel::LINEDISCONNECTMODE_BUSY:
      return "Disconnected: Busy";
    case tel::LINEDISCONNECTMODE_NOANSWER:
      return "Disconnected: No Answer";
    case tel::LINEDISCONNECTMODE_BADADDRESS:
      return "Disconnected: Bad Address";
    case tel::LINEDISCONNECTMODE_UNREACHABLE:
      return "Disconnected: Unreachable";
    case tel::LINEDISCONNECTMODE_CONGESTION:
      return "Disconnected: Congestion";
    case tel::LINEDISCONNECTMODE_INCOMPATIBLE:
      return "Disconnected: Incompatible";
    case tel::LINEDISCONNECTMODE_UNAVAIL:
      return "Disconnected: Unavailable";
    case tel::LINEDISCONNECTMODE_NODIALTONE:
      return "Disconnected: No Dial Tone";
    default:
      return "Disconnected: LINECALLSTATE; Bad Reason (0x" + Hex(mode) + ")";
  }
}

tel::CommHandle CTAPICall::GetCommHandle() {
  // The caller gets a copy made under the lock, since a notification may replace or reset the
  // member at the same moment. It is null before the call connects and after a drop.
  std::lock_guard<std::mutex> lock(m_commLock);
  return m_commHandle;
}

void CTAPICall::CloseCommHandle() {
  std::lock_guard<std::mutex> lock(m_commLock);
  m_commHandle.reset();
}

void CTAPICall::DropCall() {
  TraceScope scope(m_log, "CTAPICall::DropCall");
  // Comes before the re-entry check, so even a drop that gives up below has released the comm
  // handle.
  CloseCommHandle();
  {
    CMutexLock lock(m_mutex);
    // The mutex guards the flag and is not held during the work. A second drop, such as one from
    // an idle notification arriving while the reply to lineDrop is awaited, returns at once
    // instead of blocking the notification thread.
    if (m_reentered) {
      Trace(m_log, "CTAPICall::DropCall aborted call as function re-entered");
      return;
    }
    m_reentered = true;
  }
  CallWithEventLogLadder("CTAPICall::DropCall", [&] {
    // Without a handle, as after a failed lineMakeCall, there is nothing to drop and only the line
    // is closed.
    if (const tel::HCALL call = m_hCall; call != 0) {
      tel::LineCallStatus status;
      CTAPIWrapper::lineGetCallStatus(call, status);
      if (status.callState != tel::LINECALLSTATE_IDLE) {
        // lineDrop is asynchronous: a negative result is an error, otherwise the outcome follows
        // as a LINE_REPLY to the line.
        const tel::LONG r = CTAPIWrapper::lineDrop(call);
        if (r < 0) {
          WriteEventLogEntry(
              EVENTLOG_ERROR_TYPE,
              "CTAPICall::DropCall - lineDrop failed (0x" + Hex(static_cast<uint32_t>(r)) + ")",
              GetEventSourceName());
        } else {
          m_line->WaitForReply(m_line->Timing().dropReplyWait);
        }
      }
      if (const tel::LONG r = CTAPIWrapper::lineDeallocateCall(call); r != 0) {
        WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                           "CTAPICall::DropCall - lineDeallocateCall failed (0x" +
                               Hex(static_cast<uint32_t>(r)) + ")",
                           GetEventSourceName());
      }
      m_hCall = 0;
    }
    CallWithEventLogLadder("CTAPICall::DropCall-CloseLine", [&] { m_line->CloseLine(); });
  });
  // Clearing the flag lets a later drop run; after a complete one it finds handle 0 and goes
  // straight to CloseLine.
  CMutexLock lock(m_mutex);
  m_reentered = false;
}

uint32_t CTAPICall::WaitForCallStateChange(uint32_t timeout, bool& signalled) {
  TraceScope scope(m_log, "CTAPICall::WaitForCallStateChange");
  const DWORD wait = WaitWithMessagePump(m_hEvntStateChanged, timeout);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT) {
    throw CTAPIException("CTAPICall::WaitForCallStateChange - m_hEvntStateChanged invalid",
                         kTapiFailed, 0);
  }
  // A time-out is no error here: signalled is false and the current state is returned all the
  // same.
  signalled = wait == WAIT_OBJECT_0;
  return m_callState;
}

uint32_t CTAPICall::WaitForStates(uint32_t mask, uint32_t timeout, bool& timedOut) {
  TraceScope scope(m_log, "CTAPICall::WaitForStates");
  const uint32_t start = platform::sync::GetTickCount();
  timedOut = false;
  // The states are single bits and the initial 0 matches no mask. If a wanted state has already
  // come, this returns without waiting.
  while ((m_callState & mask) == 0) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms.
    const uint32_t elapsed = platform::sync::GetTickCount() - start;
    bool signalled = false;
    // Unwanted states also wake the wait, so the remainder is worked out each time: with a timeout
    // of 1000 and a wake-up after 300, the next wait is 700.
    WaitForCallStateChange(elapsed >= timeout ? 0 : timeout - elapsed, signalled);
    if ((m_callState & mask) != 0) break;
    // Tested after the state, so a wanted state that arrives right at the deadline still counts.
    if (platform::sync::GetTickCount() - start > timeout) {
      timedOut = true;
      break;
    }
  }
  return m_callState;
}

void CTAPICall::LineCallBackProc(const tel::LineMessage& message) {
  TraceScope scope(m_log, "CTAPICall::LineCallBackProc");
  const auto state = static_cast<uint32_t>(message.param1);
  const auto detail = static_cast<uint32_t>(message.param2);
  try {
    switch (state) {
      case tel::LINECALLSTATE_IDLE: {
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_IDLE");
        const tel::HCALL own = m_hCall;
        // Handle 0 is no mismatch, because the call can go idle before MakeCall has stored its
        // handle. A real mismatch is logged and the drop goes ahead.
        if (own != 0 && own != message.device) {
          WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                             "CTAPICall::LineCallBackProc - LINECALLSTATE_IDLE handle mismatch",
                             GetEventSourceName());
        }
        // The state is idle before the drop looks at it, so no drop is requested of an idle call.
        m_callState = state;
        DropCall();
        break;
      }
      case tel::LINECALLSTATE_OFFERING:
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_OFFERING");
        break;
      case tel::LINECALLSTATE_ACCEPTED:
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_ACCEPTED");
        break;
      case tel::LINECALLSTATE_DIALTONE:
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_DIALTONE");
        break;
      case tel::LINECALLSTATE_DIALING:
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_DIALING");
        break;
      case tel::LINECALLSTATE_BUSY:
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_BUSY");
        break;
      case tel::LINECALLSTATE_PROCEEDING:
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_PROCEEDING");
        break;
      case tel::LINECALLSTATE_CONNECTED: {
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_CONNECTED");
        // Fetched outside the lock, which then covers just the assignment. If fetching throws, the
        // state still becomes connected, but no new handle is stored.
        tel::CommHandle handle = CTAPIWrapper::lineGetID(message.device);
        std::lock_guard<std::mutex> lock(m_commLock);
        m_commHandle = std::move(handle);
        break;
      }
      case tel::LINECALLSTATE_DISCONNECTED:
        // Kept for later: Connect does not wait for the disconnected state but for the idle one,
        // and then reads this mode.
        m_disconnectMode = detail;
        CTAPIWrapper::NotificationTrace("NS: LINECALLSTATE_DISCONNECTED (" +
                                        DisconnectModeText(detail) + ")");
        break;
      default:
        break;
    }
  } catch (...) {
    try {
      // Rethrowing inside the ladder gets the current exception logged. The ladder passes it on,
      // so the outer catch ends it here and the state and event below are still set for the
      // waiter.
      CallWithLogFileLadder(m_log, "CTAPICall::LineCallBackProc", [] { throw; });
    } catch (...) {
    }
  }
  m_callState = state;
  m_hEvntStateChanged.Set();
}

}  // namespace plugins::tap
