/*
 * Dials, hangs up and turns the outcome into a status text. Connect finds the device, opens a
 * line, places the call, waits for the reply to the request and then for the call to be connected
 * or idle; Disconnect drops the call, waits for idle and releases both objects. After a dial that
 * ends idle or times out, the call object stays, so IsConnected is true until Disconnect. Error
 * texts are forced, while the text for hanging up gives way to one already there.
 */
#include "plugins/tap/CTAPISession.h"

#include "foundation/errors/CatchLadders.h"
#include "platform/telephony/LineDevice.h"
#include "plugins/tap/CTAPICall.h"
#include "plugins/tap/CTAPILine.h"
#include "plugins/tap/CTAPIWrapper.h"
#include "plugins/tap/TapTrace.h"
#include "plugins/tap/TapiError.h"

namespace plugins::tap {
namespace {

namespace tel = platform::telephony;

const char* StatusForTapiError(int32_t error) {
  switch (error) {
    case kTapiModemInUse:
      return "Modem In Use";
    case kTapiCannotOpen:
      return "Cannot Open Modem";
    case kTapiModemInvalid:
      return "Modem Invalid";
    // Errors without a text of their own, such as a refused number, end up here.
    default:
      return "TAPI Error";
  }
}

}  // namespace

CTAPISession::CTAPISession() = default;

CTAPISession::~CTAPISession() {
  CallWithEventLogLadder("CTAPISession::~CTAPISession", [&] { ReleaseObjects(); });
  // Comes after the release, so notifications during the final drop can still be traced.
  CTAPIWrapper::ForgetNotificationLog(m_log);
}

// The call first (its drop waits on the line), detached from its line before it is deleted,
// so no notification reaches it while it goes.
void CTAPISession::ReleaseObjects() {
  // Detaching stops call states, but a LINE_REPLY still reaches the line, and the drop in the
  // call's destructor waits for it. Empty pointers are fine, so releasing twice does no harm.
  if (m_call && m_line) CTAPI::SetCurrentCall(*m_line, nullptr);
  m_call.reset();
  m_line.reset();
}

bool CTAPISession::Connect(uint32_t permanentLineId, const std::string& number, uint32_t minRate,
                           uint32_t maxRate) {
  TraceScope scope(m_log, "CTAPISession::Connect");
  return CallWithLogFileLadder(m_log, "CTAPISession::Connect", [&] {
    bool timedOut = false;
    uint32_t state = 0;
    try {
      // The number and the device are checked before the old objects are released, so a refusal
      // here leaves an earlier call untouched.
      if (!tel::IsDialString(number)) {
        throw CTAPIException(
            "CTAPISession::Connect - Dial-up number holds characters that are not dial characters",
            kTapiFailed, tel::LINEERR_INVALADDRESS);
      }
      const int device = m_tapi.FindDevice(permanentLineId);
      if (device < 0)
        throw CTAPIException("CTAPISession::Connect - Preselected device no longer exists",
                             kTapiModemInvalid, 0);
      SetStatusText("Dialing", true);
      CallWithEventLogLadder("CTAPISession::Connect - Destory old objects",
                             [&] { ReleaseObjects(); });
      m_tapi.SetLogFile(m_log);
      m_line = m_tapi.OpenLine(device);
      tel::LineCallParams params;
      params.minRate = minRate;
      params.maxRate = maxRate;
      params.mediaMode = tel::LINEMEDIAMODE_DATAMODEM;
      params.callParamFlags = tel::LINECALLPARAMFLAGS_IDLE;
      m_call = m_line->MakeCall(number, params);
      try {
        // A good reply means just that the request was accepted; whether the far end answers shows
        // in the call states awaited below.
        m_line->WaitForReply(m_timing.makeCallReplyWait);
      } catch (...) {
        // With both objects gone, IsConnected is false and the modem is free for the next try. The
        // original exception then goes on to the outer handlers, which choose the status text.
        CallWithEventLogLadder("CTAPISession::Connect - Follow error reply from MakeCall",
                               [&] { ReleaseObjects(); });
        throw;
      }
      state = m_call->WaitForStates(tel::LINECALLSTATE_IDLE | tel::LINECALLSTATE_CONNECTED,
                                    m_timing.connectWait, timedOut);
    } catch (const CTAPIException& e) {
      SetStatusText(StatusForTapiError(e.GetTAPIError()), true);
      throw;
    } catch (...) {
      SetStatusText("Connection Error", true);
      throw;
    }
    // The time-out and idle cases are thrown outside the try block; inside it, the handler would
    // replace their texts with "TAPI Error".
    if (timedOut) {
      SetStatusText("Connection Timeout", true);
      throw CTAPIException("CTAPISession::Connect - WaitForStates timed out", kTapiFailed, 0);
    }
    if (state & tel::LINECALLSTATE_IDLE) {
      const uint32_t mode = m_call->GetDisconnectMode();
      // The mode comes from the disconnected notification before idle. For example, 32 gives "Line
      // Busy" and a message ending in "Line Busy, 32".
      const char* text = mode == tel::LINEDISCONNECTMODE_BUSY         ? "Line Busy"
                         : mode == tel::LINEDISCONNECTMODE_NOANSWER   ? "No Answer"
                         : mode == tel::LINEDISCONNECTMODE_NODIALTONE ? "No Dial Tone"
                                                                      : "Connection Failed";
      SetStatusText(text, true);
      throw CTAPIException(std::string("CTAPISession::Connect - Line went Idle, Reason: ") + text +
                               ", " + std::to_string(mode),
                           kTapiCallIdle, 0);
    }
    SetStatusText("", true);
    return true;
  });
}

void CTAPISession::Disconnect() {
  TraceScope scope(m_log, "CTAPISession::Disconnect");
  CallWithLogFileLadder(m_log, "CTAPISession::Disconnect", [&] {
    if (!m_call) return;
    // False when a text such as "Line Busy" is still showing. The steps below then leave it alone,
    // so the user can read why the dial failed even after hanging up.
    const bool taken = SetStatusText("Disconnecting", false);
    m_call->DropCall();
    bool timedOut = false;
    // Returns at once if the call is already idle. On a time-out the objects are kept, so
    // Disconnect can be called again.
    m_call->WaitForStates(tel::LINECALLSTATE_IDLE, m_timing.hangUpWait, timedOut);
    if (timedOut) {
      if (taken) SetStatusText("Disconnect Failed", true);
      throw CTAPIException("CTAPISession::Disconnect - WaitForStates timed out", kTapiFailed, 0);
    }
    if (taken) SetStatusText("", true);
    CallWithEventLogLadder("CTAPISession::Disconnect - Destory objects", [&] { ReleaseObjects(); });
  });
}

tel::CommHandle CTAPISession::GetCommHandle() { return m_call ? m_call->GetCommHandle() : nullptr; }

std::string CTAPISession::GetStatusText() {
  CMutexLock lock(m_textLock);
  return m_statusText;
}

bool CTAPISession::SetStatusText(const std::string& text, bool force) {
  CMutexLock lock(m_textLock);
  // Without force, a text is written only over an empty one; the result tells whether it was.
  if (!force && !m_statusText.empty()) return false;
  m_statusText = text;
  return true;
}

void CTAPISession::SetLogFile(CLogFile* log) {
  m_log = log;
  // Lines take the log when they are opened, so an open line keeps the one it has.
  m_tapi.SetLogFile(log);
  CTAPIWrapper::SetNotificationLog(log);
}

}  // namespace plugins::tap
