#pragma once
// The report e-mails of the e-mail-to-SMS direction leave through this queue, sent by a
// thread of its own, so that a slow or silent mail server never holds up the handling of
// another e-mail (its answer to the sender of the e-mail). The thread starts with the first
// report and sends them one at a time in the order they came.
//
// A report the relay cannot take now (no connection, 421, 4xx, a connection lost before the
// message was handed over) waits, as a mail server keeps a message it cannot deliver yet (RFC
// 5321 4.5.4.1): it is tried again after firstRetryMs, then each wait twice the one before, up to
// longestRetryMs, while the reports behind it go on; a report that goes through makes every
// waiting one due at once (the relay is back). It is given up once it could not be handed over
// for EmailGWReportRetryHours (giveUpAfter in place of it), after one last attempt at that time.
// The event log says once when reports begin to wait (a warning with the relay's failure), once
// when they go again (an information record with the count of reports that waited and for how
// long), and names each report given up (an error: To, Subject, how long it was tried and the
// last failure).
// A report the relay refuses for good (5xx) is dropped at once, in the relay's own words ("The
// relay refused the report: <code and text>"): said in the event log when such refusals begin
// or their text changes, the others alike in the trace log, and their end (a report sent, or
// the stop) with the count of reports refused. A report to an address that no SMTP path can
// carry never reaches the relay: its error goes to the event log each time, and it is dropped.
// A report handed over whole whose answer did not come (the relay closed, or was silent past the
// wait, after its end: CEmailSender::HandOverUnknown) may have arrived: it is not tried again,
// and an event-log warning names it ("The report e-mail to '<to>' (Subject: <subject>) may or
// may not have arrived; ..."). Every report goes as an automatic response (each answers an
// e-mail's sender): the null reverse path and Auto-Submitted: auto-replied.
//
// The reports that wait are kept in the state file (KeptReports, statePath): written anew each
// time a report begins to wait or one that waited leaves, and at the stop with every report
// still queued (a warning says how many were kept, and where; an error, those that could not
// be). Restart reads the file: its reports are due at once, their time to give up counted from
// when they were made.
// A report that finds the queue stopped is dropped with an event-log error; one that finds it
// full (capacity, the waiting ones included) is dropped with a trace line, and the full queue is
// a lasting condition: an event-log error when it begins, and an information record with the
// count of reports dropped when it ends (a report queued after `fullQuietMs` without a drop, or
// the stop). A stop ends a send in progress and the waits.
//
// Thread rules: Add from any thread; SignalStop, Stop and Restart from the owner's. The file is
// written by the queue's thread while it runs, by Stop after it ended; never under the lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emailgw/reports/KeptReports.h"
#include "emailgw/reports/ReportMail.h"
#include "foundation/errors/LastingCondition.h"
#include "foundation/mail/CEmailSender.h"
#include "platform/sync/StopRequest.h"

class CEmailGWConfiguration;

struct ReportQueueOptions {
  size_t capacity = 100;
  uint32_t firstRetryMs = 30000;
  uint32_t longestRetryMs = 1800000;  // RFC 5321 4.5.4.1: at least 30 minutes apart
  // In place of EmailGWReportRetryHours (tests).
  std::optional<std::chrono::milliseconds> giveUpAfter;
  EmailTimeouts mail;
  uint32_t fullQuietMs = std::chrono::milliseconds(LastingCondition::kQuiet).count();
  // The KeptReports file; empty: emailgw-reports in the state folder.
  std::string statePath;
};

class CReportMailQueue {
 public:
  explicit CReportMailQueue(CEmailGWConfiguration& config, ReportQueueOptions options = {});
  // Stop.
  ~CReportMailQueue();
  CReportMailQueue(const CReportMailQueue&) = delete;
  CReportMailQueue& operator=(const CReportMailQueue&) = delete;

  void Add(ReportMail mail);
  void SignalStop();
  // SignalStop, then waits for the thread; the reports left are kept in the state file.
  void Stop();
  // After Stop: reports are taken again, those of the state file first.
  void Restart();
  // Reports queued or being sent.
  size_t Pending();

 private:
  using Clock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;
  struct Queued {
    ReportMail mail;
    int attempts = 0;
    Clock::time_point notBefore;  // its next attempt
    WallClock::time_point made;
    bool kept = false;     // in the state file
    bool waiting = false;  // counted among the reports that wait (m_waiting)
  };
  enum class Outcome { Sent, TryLater, Dropped };

  void Drain();
  // One attempt (the count given); `failure` gets why it failed. Dropped also when the stop
  // came, and for a report refused for good.
  Outcome Send(const ReportMail& mail, int attempt, std::string& failure);
  // After a failed attempt: when to try again, or nullopt when the report is given up.
  std::optional<Clock::time_point> NextAttempt(const Queued& report) const;
  std::chrono::milliseconds GiveUpAfter() const;
  void GiveUp(const Queued& report, const std::string& failure);
  // The reports to keep: those that waited, or every one at the stop. Under m_lock.
  std::vector<KeptReport> KeptLocked(bool all) const;
  // Writes the state file; says a failure once while it lasts.
  bool Keep(const std::vector<KeptReport>& reports, size_t& kept, std::string& why);
  void Load();
  // The information record on the end of a full queue, when it ended.
  static void SayFullEnded(std::optional<LastingCondition::End> dropped);
  // The information record on the end of refusals, when they ended.
  static void SayRefusalsEnded(std::optional<LastingCondition::End> refused, bool stopped);
  void SayWaitEnded(std::optional<LastingCondition::End> waited);

  CEmailGWConfiguration& m_config;
  const ReportQueueOptions m_options;
  KeptReports m_file;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::list<Queued> m_mails;  // in the order they came; one at a time is being sent
  bool m_stopping = false;
  // The state file may hold reports this run changed (read with reports, or written since the
  // start); the stop writes it anew then. After the stop it holds what the queue held.
  bool m_fileInUse = false;
  platform::sync::StopRequest m_stop;
  std::thread m_thread;
  LastingCondition m_full;
  LastingCondition m_refused;     // reports the relay refused for good
  LastingCondition m_waiting;     // reports waiting for the relay
  LastingCondition m_unkeptFile;  // the state file cannot be written
};
