#include "emailgw/reports/CReportMailQueue.h"

#include <exception>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/reports/CEmailReportGenerator.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"

namespace {

ComMethodFailure FailureOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    return CurrentComMethodFailure("");
  }
}

}  // namespace

CReportMailQueue::CReportMailQueue(CEmailGWConfiguration& config, ReportQueueOptions options)
    : m_config(config),
      m_options(options),
      m_full(std::chrono::milliseconds(options.fullQuietMs)) {}

CReportMailQueue::~CReportMailQueue() { Stop(); }

void CReportMailQueue::Add(ReportMail mail) {
  std::string refused;
  bool full = false;
  {
    std::lock_guard lock(m_lock);
    if (m_stopping) {
      refused = "the gateway is stopping";
    } else if (m_mails.size() >= m_options.capacity) {
      refused = std::to_string(m_mails.size()) + " report e-mails are waiting already";
      full = true;
    } else {
      m_mails.push_back({std::move(mail), 0, Clock::time_point()});
      if (!m_thread.joinable()) m_thread = std::thread([this] { Drain(); });
      m_changed.notify_all();
    }
  }
  if (refused.empty()) return SayFullEnded(m_full.Passed());
  CLogFile::Write(mail.log.get(), "TR: Report e-mail to '" + mail.to + "' not sent: " + refused);
  if (!full) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       "Report e-mail to '" + mail.to + "' not sent: " + refused,
                       GetEventSourceName());
  } else if (m_full.Begins()) {
    // A full queue lasts (a report server that stalls): said once, its end with the count.
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       "Report e-mail to '" + mail.to + "' not sent: " + refused +
                           ". Further reports are dropped while the queue is full; the count is "
                           "written when reports are queued again.",
                       GetEventSourceName());
  }
}

void CReportMailQueue::SayFullEnded(std::optional<LastingCondition::End> dropped) {
  if (!dropped) return;
  WriteEventLogEntry(EVENTLOG_INFORMATION_TYPE,
                     "Report e-mails are queued again: " + std::to_string(dropped->count) +
                         " report e-mail(s) were dropped while the report queue was full (for " +
                         DurationText(dropped->lasted) + ")",
                     GetEventSourceName());
}

void CReportMailQueue::SayRelayFailureEnded(std::optional<LastingCondition::End> dropped,
                                            bool stopped) {
  if (!dropped) return;
  WriteEventLogEntry(EVENTLOG_INFORMATION_TYPE,
                     (stopped ? std::string("The gateway stopped: ")
                              : std::string("Report e-mails are sent again: ")) +
                         std::to_string(dropped->count) +
                         " report e-mail(s) could not be sent while the failure lasted (for " +
                         DurationText(dropped->lasted) + ")",
                     GetEventSourceName());
}

void CReportMailQueue::SignalStop() {
  std::lock_guard lock(m_lock);
  m_stopping = true;
  m_stop.Request();
  m_changed.notify_all();
}

void CReportMailQueue::Stop() {
  SignalStop();
  if (m_thread.joinable()) m_thread.join();
  size_t dropped = 0;
  {
    std::lock_guard lock(m_lock);
    dropped = m_mails.size();
    m_mails.clear();
  }
  SayFullEnded(m_full.Ended());
  SayRelayFailureEnded(m_relayFailure.Ended(), true);
  if (dropped != 0) {
    WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                       std::to_string(dropped) + " report e-mail(s) not sent: the gateway stopped",
                       GetEventSourceName());
  }
}

void CReportMailQueue::Restart() {
  Stop();
  std::lock_guard lock(m_lock);
  m_stop.Reset();
  m_stopping = false;
}

size_t CReportMailQueue::Pending() {
  std::lock_guard lock(m_lock);
  return m_mails.size();
}

void CReportMailQueue::Drain() {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (m_stopping) return;
    // The first report whose turn has come: one that waits for its next attempt holds no other.
    const Clock::time_point now = Clock::now();
    auto next = m_mails.begin();
    Clock::time_point earliest = Clock::time_point::max();
    for (; next != m_mails.end() && next->notBefore > now; ++next)
      earliest = std::min(earliest, next->notBefore);
    if (next == m_mails.end()) {
      if (earliest == Clock::time_point::max())
        m_changed.wait(lock);
      else
        m_changed.wait_until(lock, earliest);
      continue;
    }
    const ReportMail mail = next->mail;
    const int attempt = ++next->attempts;
    lock.unlock();
    const Outcome outcome = Send(mail, attempt);
    lock.lock();
    // A stop clears the queue itself.
    if (m_stopping) return;
    if (outcome == Outcome::TryLater)
      next->notBefore = Clock::now() + std::chrono::milliseconds(m_options.retryWaitMs);
    else
      m_mails.erase(next);
  }
}

CReportMailQueue::Outcome CReportMailQueue::Send(const ReportMail& mail, int attempt) {
  // The report generator's known label: sending moved here from it.
  const std::string function = "CEmailReportGenerator::SendEmail (sending to '" + mail.to + "')";
  CEmailSender sender(m_config.GetSmtpServer(), m_config.GetSmtpServerPort(),
                      m_config.GetSmtpUsername(), m_config.GetSmtpPassword(), mail.log.get(),
                      m_options.mail, &m_stop);
  // One attempt is one message: a relay's 451 is not heard twice.
  sender.SetRefusalFinal(true);
  // Each report here answers an e-mail's sender (RFC 3834).
  sender.SetAutomaticResponse(true);
  try {
    sender.SendMessage(mail.from, {mail.to}, mail.subject, mail.body);
    SayRelayFailureEnded(m_relayFailure.Ended(), false);
    return Outcome::Sent;
  } catch (...) {
    const std::exception_ptr failure = CEmailReportGenerator::CurrentReportFailure(sender);
    if (m_stop.IsRequested()) return Outcome::Dropped;
    if (sender.AddressUnwritable()) {
      // The report's own fault, not the relay's: said each time, and not tried again.
      CallWithEventLogLadder(function, [&] { std::rethrow_exception(failure); });
      CLogFile::Write(mail.log.get(), "TR: Report e-mail to '" + mail.to +
                                          "' dropped: an address cannot be written");
      return Outcome::Dropped;
    }
    if (sender.HandOverUnknown()) {
      // The relay may have it: sent again, it could arrive twice. Said for each report.
      WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                         "The report e-mail to '" + mail.to + "' (Subject: " + mail.subject +
                             ") may or may not have arrived; it is not sent again, so that it "
                             "does not arrive twice: " +
                             FailureOf(failure).description,
                         GetEventSourceName());
      CLogFile::Write(mail.log.get(), "TR: Report e-mail to '" + mail.to +
                                          "' not sent again: its hand-over is unknown");
      return Outcome::Dropped;
    }
    // Refused for good, it would be refused again: no further attempt.
    if (attempt >= m_options.attempts || sender.FailsAgain()) {
      const std::string text = FailureOf(failure).text;
      // Said when it begins or its text changes; the others alike go to the trace log.
      if (m_relayFailure.Begins(text)) {
        CallWithEventLogLadder(function, [&] { std::rethrow_exception(failure); });
      } else {
        try {
          CallWithLogFileLadder(mail.log.get(), function, [&] { std::rethrow_exception(failure); });
        } catch (...) {
          // Written to the trace log.
        }
      }
      CLogFile::Write(mail.log.get(), "TR: Report e-mail to '" + mail.to + "' dropped after " +
                                          std::to_string(attempt) + " attempts" +
                                          (sender.FailsAgain() ? " (refused for good)" : ""));
      return Outcome::Dropped;
    }
    try {
      CallWithLogFileLadder(mail.log.get(), function, [&] { std::rethrow_exception(failure); });
    } catch (...) {
      // Written to the trace log; the next attempt follows.
    }
    CLogFile::Write(mail.log.get(), "TR: Report e-mail to '" + mail.to + "' not sent (attempt " +
                                        std::to_string(attempt) + "), trying again later");
    return Outcome::TryLater;
  }
}
