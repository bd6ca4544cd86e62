#include "platform/mail/ReplyClock.h"

namespace platform::mail {

namespace {

// "300 s", or "1500 ms" for a wait that is no whole number of seconds.
std::string WaitText(uint32_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

ReplyClock::ReplyClock(uint32_t connectMs, const SmtpWaits& waits, Clock::time_point now)
    : m_waits(waits) {
  Await(connectMs, "no connection", now);
}

void ReplyClock::Await(uint32_t ms, std::string what, Clock::time_point now) {
  m_due = now + std::chrono::milliseconds(ms);
  m_awaited = std::move(what) + " within " + WaitText(ms);
}

void ReplyClock::Connected(Clock::time_point now) {
  if (m_connected) return;
  m_connected = true;
  Await(m_waits.greetingMs, "no greeting", now);
}

void ReplyClock::Sent(std::string_view verb, Clock::time_point now) {
  m_verb = verb;
  uint32_t wait = m_waits.greetingMs;
  if (verb == "MAIL")
    wait = m_waits.mailMs;
  else if (verb == "RCPT")
    wait = m_waits.rcptMs;
  else if (verb == "DATA")
    wait = m_waits.dataMs;
  else if (verb == "QUIT")
    wait = m_waits.quitMs;
  Await(wait, "no answer to " + m_verb, now);
}

void ReplyClock::Replied(std::string_view code, Clock::time_point now) {
  if (m_verb == "DATA" && code == "354") {
    Await(m_waits.blockMs, "no part of the message taken", now);
  } else if (m_verb == "STARTTLS" && code == "220") {
    Await(m_waits.greetingMs, "no TLS handshake", now);
  } else {
    // The client's own step comes next; it needs no wait of the server.
    m_due = Clock::time_point::max();
    m_awaited.clear();
  }
}

void ReplyClock::Taken(Clock::time_point now) {
  if (m_endSent) return;
  Await(m_waits.blockMs, "no part of the message taken", now);
}

void ReplyClock::Ended(Clock::time_point now) {
  if (m_endSent) return;
  m_endSent = true;
  m_verb = ".";
  Await(m_waits.endMs, "no answer to the end of the message", now);
}

bool ReplyClock::Overdue(Clock::time_point now) {
  if (m_missed.empty() && now > m_due) m_missed = m_awaited;
  return !m_missed.empty();
}

}  // namespace platform::mail
