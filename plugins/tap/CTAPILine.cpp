/*
 * Opens a line device, places a call on it and matches the asynchronous replies to the thread that
 * waits for them. Requests return at once; their result arrives on the notification thread, which
 * stores it and sets the reply event that WaitForReply waits on. There is one result and one event
 * per line, so it can follow one outstanding request at a time. Call states are passed on to the
 * current call, which in turn closes the line when it drops.
 */
#include "plugins/tap/CTAPILine.h"

#include <chrono>
#include <thread>

#include "foundation/errors/ErrorReporting.h"
#include "foundation/sync/CMutex.h"
#include "plugins/tap/CTAPI.h"
#include "plugins/tap/CTAPICall.h"
#include "plugins/tap/CTAPIWrapper.h"
#include "plugins/tap/TapTrace.h"
#include "plugins/tap/TapiError.h"

namespace plugins::tap {

namespace tel = platform::telephony;

// m_id is the last member declared, so the line enters the registry when its other members are
// ready.
CTAPILine::CTAPILine(CLogFile* log) : m_log(log), m_id(CTAPI::RegisterLine(this)) {}

CTAPILine::~CTAPILine() {
  // Leaving the registry first means no notification can find the line while it closes.
  CTAPI::UnregisterLine(m_id);
  CloseLine();
}

void CTAPILine::Open(uint32_t deviceIndex) {
  m_hLine = CTAPIWrapper::lineOpen(deviceIndex, m_id);
  std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.lineOpenPause));
}

std::unique_ptr<CTAPICall> CTAPILine::MakeCall(const std::string& number,
                                               const tel::LineCallParams& params) {
  TraceScope scope(m_log, "CTAPILine::MakeCall");
  auto call = std::make_unique<CTAPICall>(this, m_log);
  // Attached before dialling, because call states can arrive before lineMakeCall returns.
  CTAPI::SetCurrentCall(*this, call.get());
  // An old reply must be cleared before the request goes out; cleared afterwards, the new reply
  // could be lost.
  m_replyResult = 0;
  m_evntLineReplyReceived.Reset();
  tel::HCALL handle = 0;
  const tel::LONG result = CTAPIWrapper::lineMakeCall(m_hLine, handle, number, params);
  if (result < 0) {
    CTAPI::SetCurrentCall(*this, nullptr);
    // Deleting the call runs its drop, which closes this line too, so another attempt needs the
    // line opened again.
    call.reset();
    throw CTAPIException("CTAPILine::MakeCall - lineMakeCall", kTapiFailed, result);
  }
  call->SetHandle(handle);
  return call;
}

void CTAPILine::WaitForReply(uint32_t timeout) {
  TraceScope scope(m_log, "CTAPILine::WaitForReply");
  if (CTAPIWrapper::OnNotificationThread()) return;
  const DWORD wait = WaitWithMessagePump(m_evntLineReplyReceived, timeout);
  if (wait == WAIT_TIMEOUT) {
    throw CTAPIException("CTAPILine::WaitForReply - Timed out wait for LINE_REPLY", kTapiFailed, 0);
  }
  if (wait != WAIT_OBJECT_0) {
    throw CTAPIException("CTAPILine::WaitForReply - m_evntLineReplyReceived invalid", kTapiFailed,
                         0);
  }
  const int32_t result = m_replyResult;
  // Must come before the general test, since this code is negative as well; it is what lets the
  // session say "Modem In Use".
  if (result == tel::LINEERR_CALLUNAVAIL) {
    throw CTAPIException("CTAPILine::WaitForReply - LINE_REPLY returned LINEERR_CALLUNAVAIL",
                         kTapiModemInUse, result);
  }
  if (result < 0) {
    throw CTAPIException("CTAPILine::WaitForReply - LINE_REPLY returned 0x" +
                             Hex(static_cast<uint32_t>(result)) + ")",
                         kTapiCannotOpen, result);
  }
}

void CTAPILine::CloseLine() {
  TraceScope scope(m_log, "CTAPILine::CloseLine");
  // The exchange hands the handle to one caller, so a drop on either thread and the destructor
  // cannot close the same line twice.
  const tel::HLINE line = m_hLine.exchange(0);
  if (line == 0) return;
  if (const tel::LONG r = CTAPIWrapper::lineClose(line); r != 0) {
    WriteEventLogEntry(
        EVENTLOG_ERROR_TYPE,
        "CTAPILine::CloseLine - lineClose failed (0x" + Hex(static_cast<uint32_t>(r)) + ")",
        GetEventSourceName());
  }
}

void CTAPILine::LineCallBackProc(const tel::LineMessage& message) {
  TraceScope scope(m_log, "CTAPILine::LineCallBackProc");
  switch (message.message) {
    case tel::LINE_CALLSTATE:
      // A line without a current call (released, or not yet made) has no one to tell.
      if (m_currentCall) m_currentCall->LineCallBackProc(message);
      break;
    case tel::LINE_CLOSE:
      CTAPIWrapper::NotificationTrace("NS: LINE_CLOSE");
      // The line is already closed at this point; with the handle at 0, the drop below does not
      // call lineClose again.
      m_hLine = 0;
      if (m_currentCall) m_currentCall->DropCall();
      break;
    case tel::LINE_REPLY: {
      // Takes the low 32 bits and reads them as signed, so 0x80000005 becomes -2147483643 and
      // WaitForReply sees an error.
      const auto result = static_cast<int32_t>(static_cast<uint32_t>(message.param2));
      m_replyResult = result;
      CTAPIWrapper::NotificationTrace(result != 0 ? "NS: LINE_REPLY (Error - TAPI Error Code: 0x" +
                                                        Hex(static_cast<uint32_t>(result)) + ")"
                                                  : "NS: LINE_REPLY (successfully replied)");
      m_evntLineReplyReceived.Set();
      break;
    }
    case tel::LINE_CREATE:
      CTAPIWrapper::NotificationTrace("NS: LINE_CREATE");
      break;
    default:
      CTAPIWrapper::NotificationTrace("NS: LINE_unknown");
  }
}

}  // namespace plugins::tap
