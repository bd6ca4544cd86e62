#pragma once
// An open line device: places the call and takes the replies to its requests.
//
// Threads: the caller's thread opens, dials, waits and closes; the notification thread calls
// LineCallBackProc. The reply result is written by the notification thread before the reply
// event is set.

#include <atomic>
#include <memory>
#include <string>

#include "platform/sync/Event.h"
#include "platform/telephony/LineTypes.h"
#include "plugins/tap/TapTiming.h"

class CLogFile;

namespace plugins::tap {

class CTAPICall;

class CTAPILine {
 public:
  explicit CTAPILine(CLogFile* log);
  ~CTAPILine();  // closes the line
  CTAPILine(const CTAPILine&) = delete;
  CTAPILine& operator=(const CTAPILine&) = delete;

  // Opens the device as this line (CTAPI::OpenLine).
  void Open(uint32_t deviceIndex);
  // A new call, made the line's current call. Throws "CTAPILine::MakeCall - lineMakeCall".
  std::unique_ptr<CTAPICall> MakeCall(const std::string& number,
                                      const platform::telephony::LineCallParams& params);
  // Throws on time-out and on an error reply (LINEERR_CALLUNAVAIL: TAPI error 2; others 3).
  // On the notification thread it returns at once: that thread delivers the replies.
  void WaitForReply(uint32_t timeout);
  void CloseLine();
  void LineCallBackProc(const platform::telephony::LineMessage& message);

  uint64_t Id() const { return m_id; }
  platform::telephony::HLINE Handle() const { return m_hLine; }
  CTAPICall* CurrentCall() const { return m_currentCall; }
  const TapTiming& Timing() const { return m_timing; }

 private:
  friend class CTAPI;

  TapTiming m_timing = CurrentTapTiming();
  std::atomic<platform::telephony::HLINE> m_hLine{0};
  platform::sync::Event m_evntLineReplyReceived{false, false};
  std::atomic<int32_t> m_replyResult{0};
  CTAPICall* m_currentCall = nullptr;  // not owned; set under CTAPI's dispatch lock
  CLogFile* m_log;
  uint64_t m_id;
};

}  // namespace plugins::tap
