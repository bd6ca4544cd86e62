/*
 * Joins the telephone call and the TAP session. Connect dials first and logs on over the comm
 * handle of the call, and Disconnect goes the other way round. The settings are read again at each
 * Connect, and the status text is drawn from both sessions.
 */
#include "plugins/tap/CTAPTransport.h"

#include "foundation/errors/CatchLadders.h"
#include "foundation/log/CLogFile.h"

namespace plugins::tap {

CTAPTransport::~CTAPTransport() {
  // The sessions go before the log they write to (members are destroyed in reverse order, so
  // the log, declared first, outlives them).
  m_tapSession.SetLogFile(nullptr);
}

void CTAPTransport::Connect() {
  const TapSettingsValues& v = m_settings.Values();
  // Made only if no log was given; m_log is then set, so later connects go on with the same one.
  if (!m_log && v.enableLogging && !v.logFilePath.empty()) {
    m_ownLog = std::make_unique<CLogFile>();
    m_ownLog->Open(v.logFilePath);
    m_log = m_ownLog.get();
  }
  m_tapiSession.SetLogFile(m_log);
  m_tapSession.SetLogFile(m_log);
  m_tapSession.ClearStatusText();
  if (m_tapiSession.Connect(static_cast<uint32_t>(v.deviceId), v.dialupNumber,
                            static_cast<uint32_t>(v.minBaudrate),
                            static_cast<uint32_t>(v.maxBaudrate))) {
    m_tapSession.Connect(m_tapiSession.GetCommHandle(), v.commSettings, v.password);
  }
}

void CTAPTransport::Disconnect() {
  // The log-off travels over the call, so it must come before the hang-up.
  CallWithEventLogLadder("CTAPTransport::Disconnect", [&] { m_tapSession.Disconnect(); });
  m_tapiSession.Disconnect();
}

void CTAPTransport::SendMessage(const std::string& pagerId, const std::string& text) {
  if (!m_tapiSession.IsConnected())
    throw CGeneralException("CTAPTransport::SendMessage - Not connected", E_FAIL);
  m_tapSession.SendMessage(pagerId, text);
}

// Compared as unsigned, so a negative limit is practically none: -1 becomes 4294967295. A limit of
// 0 is reached before the first message.
bool CTAPTransport::IsDisconnectRequired() const {
  return static_cast<uint32_t>(m_tapSession.GetMessageCount()) >=
         static_cast<uint32_t>(m_settings.Values().msgsPerConnection);
}

// A TAP text hides the state of the call: after a refused log-on the call is still up, but the
// answer is "TAP Connect Failed", not "Connected".
std::string CTAPTransport::GetStatusText() {
  if (std::string text = m_tapSession.GetStatusText(); !text.empty()) return text;
  if (std::string text = m_tapiSession.GetStatusText(); !text.empty()) return text;
  return m_tapiSession.IsConnected() ? "Connected" : "Waiting";
}

void CTAPTransport::ClearStatusText() {
  m_tapiSession.ClearStatusText();
  m_tapSession.ClearStatusText();
}

void CTAPTransport::SetLogFile(CLogFile* log) { m_log = log; }

}  // namespace plugins::tap
