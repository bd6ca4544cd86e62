#pragma once
// One outgoing TAP transport for a handset slot: the telephony call (CTAPISession) and the TAP
// session (CTAPSession) joined. Connect dials and logs on, each message is one transaction,
// Disconnect logs off and hangs up; it never disconnects by itself, but says when the messages
// sent on the connection reached TAPMsgsPerConnection.
//
// Threads: Connect, SendMessage and Disconnect on the slot's thread; GetStatusText from any.

#include <memory>
#include <string>

#include "foundation/log/CLogFile.h"
#include "plugins/tap/CConfigVelumoTapTransport.h"
#include "plugins/tap/CTAPISession.h"
#include "plugins/tap/CTAPSession.h"

namespace plugins::tap {

class CTAPTransport {
 public:
  // `settings` are referenced, not owned: the owner loads them before every connect.
  explicit CTAPTransport(const CConfigVelumoTapTransport& settings) : m_settings(settings) {}
  ~CTAPTransport();
  CTAPTransport(const CTAPTransport&) = delete;
  CTAPTransport& operator=(const CTAPTransport&) = delete;

  void Connect();
  void Disconnect();
  bool IsConnected() const { return m_tapiSession.IsConnected(); }
  // Throws "CTAPTransport::SendMessage - Not connected" without a call.
  void SendMessage(const std::string& pagerId, const std::string& text);
  bool IsDisconnectRequired() const;
  std::string GetStatusText();
  void ClearStatusText();
  // A log owned by someone else (the test's report); the transport then makes none of its own.
  void SetLogFile(CLogFile* log);

 private:
  const CConfigVelumoTapTransport& m_settings;
  std::unique_ptr<CLogFile> m_ownLog;
  CLogFile* m_log = nullptr;
  CTAPISession m_tapiSession;
  CTAPSession m_tapSession;
};

}  // namespace plugins::tap
