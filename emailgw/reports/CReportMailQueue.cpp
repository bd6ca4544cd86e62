#include "emailgw/reports/CReportMailQueue.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/reports/CEmailReportGenerator.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "platform/paths/Paths.h"

namespace {

// The report generator's known label: sending moved here from it.
std::string Function(const ReportMail& mail) {
  return "CEmailReportGenerator::SendEmail (sending to '" + mail.to + "')";
}

std::string Hours(std::chrono::milliseconds time) {
  return DurationText(std::chrono::duration_cast<std::chrono::seconds>(time));
}

}  // namespace

CReportMailQueue::CReportMailQueue(CEmailGWConfiguration& config, ReportQueueOptions options)
    : m_config(config),
      m_options(options),
      m_file(options.statePath.empty() ? platform::paths::StateDir() + "/emailgw-reports"
                                       : options.statePath),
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
      m_mails.push_back({std::move(mail), 0, Clock::time_point(), WallClock::now(), false});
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

void CReportMailQueue::SayRefusalsEnded(std::optional<LastingCondition::End> refused,
                                        bool stopped) {
  if (!refused) return;
  WriteEventLogEntry(EVENTLOG_INFORMATION_TYPE,
                     (stopped ? std::string("The gateway stopped: ")
                              : std::string("Report e-mails are sent again: ")) +
                         std::to_string(refused->count) +
                         " report e-mail(s) were refused for good while the refusals lasted (for " +
                         DurationText(refused->lasted) + ")",
                     GetEventSourceName());
}

void CReportMailQueue::SayWaitEnded(std::optional<LastingCondition::End> waited) {
  if (!waited) return;
  WriteEventLogEntry(EVENTLOG_INFORMATION_TYPE,
                     "Report e-mails go again: " + std::to_string(waited->count) +
                         " report e-mail(s) waited while the relay could not take them (for " +
                         DurationText(waited->lasted) + "); those still waiting go now",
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
  std::vector<KeptReport> all;
  bool fileInUse = false;
  {
    std::lock_guard lock(m_lock);
    all = KeptLocked(true);
    fileInUse = std::exchange(m_fileInUse, false);
    m_mails.clear();
  }
  SayFullEnded(m_full.Ended());
  SayRefusalsEnded(m_refused.Ended(), true);
  (void)m_waiting.Ended();  // they wait on in the file: not said to go again
  if (all.empty() && !fileInUse) return;
  size_t kept = 0;
  std::string why;
  const bool written = Keep(all, kept, why);
  if (written && kept != 0) {
    WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                       std::to_string(kept) + " report e-mail(s) wait in " + m_file.Path() +
                           ": they are sent when the gateway starts again",
                       GetEventSourceName());
  }
  if (!written || kept != all.size()) {
    const size_t lost = written ? all.size() - kept : all.size();
    WriteEventLogEntry(
        EVENTLOG_ERROR_TYPE,
        std::to_string(lost) + " report e-mail(s) not sent: the gateway stopped and " +
            (written ? std::string("they are too long to be kept in ") + m_file.Path()
                     : "they could not be kept in " + m_file.Path() + " (" + why + ")"),
        GetEventSourceName());
  }
}

void CReportMailQueue::Restart() {
  Stop();
  {
    std::lock_guard lock(m_lock);
    m_stop.Reset();
    m_stopping = false;
  }
  Load();
}

void CReportMailQueue::Load() {
  std::vector<KeptReport> reports;
  size_t skipped = 0;
  std::string why;
  if (!m_file.Read(reports, skipped, why)) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       "The report e-mails kept in " + m_file.Path() + " cannot be read: " + why,
                       GetEventSourceName());
    return;
  }
  if (skipped != 0) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       std::to_string(skipped) + " line(s) of " + m_file.Path() +
                           " hold no report e-mail: they are dropped",
                       GetEventSourceName());
  }
  size_t over = 0;
  {
    std::lock_guard lock(m_lock);
    m_fileInUse = !reports.empty() || skipped != 0;
    for (KeptReport& report : reports) {
      if (m_mails.size() >= m_options.capacity) {
        ++over;
        continue;
      }
      m_mails.push_back(
          {std::move(report.mail), report.attempts, Clock::time_point(), report.made, true});
    }
    if (!m_mails.empty() && !m_thread.joinable()) m_thread = std::thread([this] { Drain(); });
  }
  if (over != 0) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       std::to_string(over) + " report e-mail(s) of " + m_file.Path() +
                           " not sent: the report queue is full",
                       GetEventSourceName());
  }
}

size_t CReportMailQueue::Pending() {
  std::lock_guard lock(m_lock);
  return m_mails.size();
}

std::vector<KeptReport> CReportMailQueue::KeptLocked(bool all) const {
  std::vector<KeptReport> reports;
  for (const Queued& queued : m_mails) {
    if (all || queued.kept) reports.push_back({queued.mail, queued.attempts, queued.made});
  }
  return reports;
}

bool CReportMailQueue::Keep(const std::vector<KeptReport>& reports, size_t& kept,
                            std::string& why) {
  (void)platform::paths::EnsureDir(platform::paths::StateDir());
  const bool written = m_file.Write(reports, kept, why);
  if (!written && m_unkeptFile.Begins(why)) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       "The report e-mails that wait cannot be kept in " + m_file.Path() + ": " +
                           why + ". They are lost if the gateway stops before they are sent.",
                       GetEventSourceName());
  } else if (written) {
    (void)m_unkeptFile.Ended();
  }
  return written;
}

std::chrono::milliseconds CReportMailQueue::GiveUpAfter() const {
  if (m_options.giveUpAfter) return *m_options.giveUpAfter;
  return std::chrono::hours(m_config.GetReportRetryHours());
}

std::optional<CReportMailQueue::Clock::time_point> CReportMailQueue::NextAttempt(
    const Queued& report) const {
  const auto life = GiveUpAfter();
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now() - report.made);
  if (waited >= life) return std::nullopt;
  // Twice as long after each failure, up to the longest wait; the last attempt at the end.
  const int doublings = std::clamp(report.attempts - 1, 0, 32);
  const uint64_t wait =
      std::min<uint64_t>(uint64_t{m_options.firstRetryMs} << doublings, m_options.longestRetryMs);
  return Clock::now() +
         std::min<std::chrono::milliseconds>(std::chrono::milliseconds(wait), life - waited);
}

void CReportMailQueue::GiveUp(const Queued& report, const std::string& failure) {
  CLogFile::Write(report.mail.log.get(), "TR: Report e-mail to '" + report.mail.to +
                                             "' given up after " + std::to_string(report.attempts) +
                                             " attempts");
  WriteToEventLogMessage(
      EVENTLOG_ERROR_TYPE, Function(report.mail),
      "The report e-mail to '" + report.mail.to + "' (Subject '" + report.mail.subject +
          "') is given up: the relay could not take it for " +
          Hours(std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now() -
                                                                      report.made)) +
          " (" + std::to_string(report.attempts) +
          " attempts). The last attempt failed: " + failure);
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
    std::string failure;
    const Outcome outcome = Send(mail, attempt, failure);
    lock.lock();
    // A stop keeps the queue itself.
    if (m_stopping) return;
    bool rewrite = next->kept;
    bool beginsToWait = false;
    std::optional<Queued> givenUp;
    std::optional<LastingCondition::End> waited;
    if (outcome == Outcome::TryLater) {
      if (const std::optional<Clock::time_point> when = NextAttempt(*next)) {
        next->notBefore = *when;
        rewrite = !next->kept;
        next->kept = true;
        beginsToWait = !std::exchange(next->waiting, true) && m_waiting.Begins();
      } else {
        givenUp = std::move(*next);
        m_mails.erase(next);
      }
    } else {
      if (outcome == Outcome::Sent && (waited = m_waiting.Ended())) {
        // The relay is back: every report that waits goes now.
        for (Queued& queued : m_mails) queued.notBefore = std::min(queued.notBefore, now);
      }
      m_mails.erase(next);
    }
    const std::vector<KeptReport> kept = rewrite ? KeptLocked(false) : std::vector<KeptReport>();
    lock.unlock();
    if (beginsToWait) {
      WriteEventLogEntry(EVENTLOG_WARNING_TYPE,
                         "Report e-mails wait: the relay " + m_config.GetSmtpServer() + ":" +
                             std::to_string(m_config.GetSmtpServerPort()) +
                             " cannot take them now (" + failure +
                             "). Each is tried again, further apart each time, for up to " +
                             Hours(GiveUpAfter()) + "; a record says when they go again.",
                         GetEventSourceName());
    }
    if (givenUp) GiveUp(*givenUp, failure);
    SayWaitEnded(waited);
    size_t written = 0;
    std::string why;
    if (rewrite) (void)Keep(kept, written, why);
    lock.lock();
    m_fileInUse = m_fileInUse || rewrite;
  }
}

CReportMailQueue::Outcome CReportMailQueue::Send(const ReportMail& mail, int attempt,
                                                 std::string& failure) {
  const std::string function = Function(mail);
  CEmailSender sender(m_config.GetSmtpServer(), m_config.GetSmtpServerPort(),
                      m_config.GetSmtpUsername(), m_config.GetSmtpPassword(), mail.log.get(),
                      m_options.mail, &m_stop);
  // One attempt is one message: a relay's 451 is not heard twice.
  sender.SetRefusalFinal(true);
  // Each report here answers an e-mail's sender (RFC 3834).
  sender.SetAutomaticResponse(true);
  try {
    sender.SendMessage(mail.from, {mail.to}, mail.subject, mail.body);
    SayRefusalsEnded(m_refused.Ended(), false);
    return Outcome::Sent;
  } catch (...) {
    const std::exception_ptr caught = CEmailReportGenerator::CurrentReportFailure(sender);
    if (m_stop.IsRequested()) return Outcome::Dropped;
    std::string text;
    try {
      std::rethrow_exception(caught);
    } catch (...) {
      const ComMethodFailure said = CurrentComMethodFailure("");
      text = said.text;
      failure = said.description;
    }
    const auto toTraceLog = [&] {
      try {
        CallWithLogFileLadder(mail.log.get(), function, [&] { std::rethrow_exception(caught); });
      } catch (...) {
        // Written to the trace log.
      }
    };
    if (sender.AddressUnwritable()) {
      // The report's own fault, not the relay's: said each time, and not tried again.
      CallWithEventLogLadder(function, [&] { std::rethrow_exception(caught); });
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
                             failure,
                         GetEventSourceName());
      CLogFile::Write(mail.log.get(), "TR: Report e-mail to '" + mail.to +
                                          "' not sent again: its hand-over is unknown");
      return Outcome::Dropped;
    }
    if (sender.FailsAgain()) {
      // Refused for good, it would be refused again: said when refusals begin or their text
      // changes; the others alike go to the trace log.
      if (m_refused.Begins(text)) {
        CallWithEventLogLadder(function, [&] { std::rethrow_exception(caught); });
      } else {
        toTraceLog();
      }
      CLogFile::Write(mail.log.get(),
                      "TR: Report e-mail to '" + mail.to + "' dropped: refused for good");
      return Outcome::Dropped;
    }
    toTraceLog();
    CLogFile::Write(mail.log.get(), "TR: Report e-mail to '" + mail.to + "' not sent (attempt " +
                                        std::to_string(attempt) + "), it waits");
    return Outcome::TryLater;
  }
}
