#pragma once
// The telephony side of one TAP connection: dials the paging service on the configured modem,
// hangs up, and keeps a short status text for the user ("Dialing", "Line Busy", ...).
//
// Threads: Connect and Disconnect run on the thread that drives the slot; the status text may
// be read from any thread (own lock).

#include <memory>
#include <string>

#include "foundation/sync/CMutex.h"
#include "platform/telephony/LineTypes.h"
#include "plugins/tap/CTAPI.h"
#include "plugins/tap/TapTiming.h"

class CLogFile;

namespace plugins::tap {

class CTAPICall;
class CTAPILine;

class CTAPISession {
 public:
  CTAPISession();
  ~CTAPISession();  // drops a call still held and closes its line
  CTAPISession(const CTAPISession&) = delete;
  CTAPISession& operator=(const CTAPISession&) = delete;

  // Dials; true when connected. Throws on every failure after setting the status text.
  bool Connect(uint32_t permanentLineId, const std::string& number, uint32_t minRate,
               uint32_t maxRate);
  void Disconnect();
  bool IsConnected() const { return m_call != nullptr; }
  platform::telephony::CommHandle GetCommHandle();

  std::string GetStatusText();
  bool SetStatusText(const std::string& text, bool force);
  void ClearStatusText() { SetStatusText("", true); }
  // The session's trace log, and the process-wide notification log as well.
  void SetLogFile(CLogFile* log);

 private:
  void ReleaseObjects();

  TapTiming m_timing = CurrentTapTiming();
  CTAPI m_tapi;
  std::unique_ptr<CTAPILine> m_line;
  std::unique_ptr<CTAPICall> m_call;
  CLogFile* m_log = nullptr;
  CMutex m_textLock;
  std::string m_statusText;
};

}  // namespace plugins::tap
