#pragma once
// When an SMTP server's next step is due, in a dialogue that another party speaks (libcurl),
// from what the dialogue shows: the connection made, each command sent, the last line of each
// reply, each part of the message taken and the message's end sent. The waits are RFC 5321
// 4.5.3.2's (SmtpWaits.h); before the connection, the connect time-out. Pure: the caller gives
// the time of each event. One thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mail/SmtpWaits.h"

namespace platform::mail {

class ReplyClock {
 public:
  using Clock = std::chrono::steady_clock;

  ReplyClock(uint32_t connectMs, const SmtpWaits& waits, Clock::time_point now);

  // The connection is made: the greeting is due.
  void Connected(Clock::time_point now);
  // A command went out (its verb, upper case): its reply is due.
  void Sent(std::string_view verb, Clock::time_point now);
  // The last line of a reply came (its code). After 354 the message's first part is due to be
  // taken; after STARTTLS's 220 the TLS handshake; otherwise the client acts next.
  void Replied(std::string_view code, Clock::time_point now);
  // A part of the message was taken: the next is due (until the end went out).
  void Taken(Clock::time_point now);
  // The message's end went out: the server's answer to it is due. Said once; later calls do
  // nothing.
  void Ended(Clock::time_point now);

  // True once now is past what is due; what was missed is then kept (Missed).
  bool Overdue(Clock::time_point now);

  bool IsConnected() const { return m_connected; }
  bool EndSent() const { return m_endSent; }
  // What did not come in time, e.g. "no answer to MAIL within 300 s"; empty while nothing was
  // overdue.
  const std::string& Missed() const { return m_missed; }

 private:
  void Await(uint32_t ms, std::string what, Clock::time_point now);

  const SmtpWaits m_waits;
  std::string m_verb;  // the last command
  Clock::time_point m_due;
  std::string m_awaited;
  std::string m_missed;
  bool m_connected = false;
  bool m_endSent = false;
};

}  // namespace platform::mail
