#pragma once
// The TAP side of one connection: attaches the call's comm handle, logs on, counts the
// messages sent on the connection and keeps a short status text ("TAP Connect Failed", "TAP
// Send Failed").
//
// Threads: Connect, SendMessage and Disconnect on the thread that drives the slot; the status
// text and the count may be read from any thread.

#include <atomic>
#include <string>

#include "foundation/sync/CMutex.h"
#include "plugins/tap/CTAPProtocol.h"

namespace plugins::tap {

class CTAPSession {
 public:
  void Connect(platform::telephony::CommHandle handle, const std::string& commSettings,
               const std::string& password);
  void Disconnect();
  void SendMessage(const std::string& pagerId, const std::string& text);
  int GetMessageCount() const { return m_messageCount; }
  bool IsConnected() const { return m_connected; }

  std::string GetStatusText();
  void SetStatusText(const std::string& text);
  void ClearStatusText() { SetStatusText(""); }
  void SetLogFile(CLogFile* log);

 private:
  CTAPProtocol m_protocol;
  std::atomic<bool> m_connected{false};
  std::atomic<int> m_messageCount{0};
  CMutex m_textLock;
  std::string m_statusText;
  CLogFile* m_log = nullptr;
};

}  // namespace plugins::tap
