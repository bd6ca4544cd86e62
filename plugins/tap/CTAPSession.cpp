/*
 * Wraps the protocol's log-on, sending and log-off with tracing, error logging and a status text.
 * Connect attaches the call and starts the message count at 0; its failure sets the text and goes
 * on to the caller. Disconnect does nothing unless a Connect has succeeded.
 */
#include "plugins/tap/CTAPSession.h"

#include "foundation/errors/CatchLadders.h"
#include "plugins/tap/TapTrace.h"

namespace plugins::tap {

void CTAPSession::Connect(platform::telephony::CommHandle handle, const std::string& commSettings,
                          const std::string& password) {
  TraceScope scope(m_log, "CTAPSession::Connect");
  m_connected = false;
  m_messageCount = 0;
  try {
    CallWithLogFileLadder(m_log, "CTAPSession::Connect", [&] {
      m_protocol.AttachHandle(std::move(handle));
      if (!commSettings.empty()) m_protocol.ApplyCommsSettings(commSettings);
      m_protocol.Login(password);
      m_protocol.WaitForReady();
    });
  } catch (...) {
    SetStatusText("TAP Connect Failed");
    throw;
  }
  m_connected = true;
}

void CTAPSession::Disconnect() {
  TraceScope scope(m_log, "CTAPSession::Disconnect");
  if (!m_connected) return;
  CallWithLogFileLadder(m_log, "CTAPSession::Disconnect", [&] {
    // Cleared before the log-off is written, so that a failing write still leaves the session
    // disconnected with a count of 0.
    m_connected = false;
    m_messageCount = 0;
    m_protocol.Logout();
    m_protocol.AttachHandle(nullptr);
  });
}

void CTAPSession::SendMessage(const std::string& pagerId, const std::string& text) {
  TraceScope scope(m_log, "CTAPSession::SendMessage");
  // Counted before sending, so a failed message counts too; the local copy tells the first message
  // of the connection from later ones.
  const int count = ++m_messageCount;
  try {
    CallWithLogFileLadder(m_log, "CTAPSession::SendMessage",
                          [&] { m_protocol.SendMessage(pagerId, text); });
  } catch (...) {
    if (count == 1) SetStatusText("TAP Send Failed");
    throw;
  }
}

std::string CTAPSession::GetStatusText() {
  CMutexLock lock(m_textLock);
  return m_statusText;
}

void CTAPSession::SetStatusText(const std::string& text) {
  CMutexLock lock(m_textLock);
  m_statusText = text;
}

void CTAPSession::SetLogFile(CLogFile* log) {
  m_log = log;
  m_protocol.SetLogFile(log);
}

}  // namespace plugins::tap
