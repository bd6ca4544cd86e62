#pragma once
// The report e-mails of the e-mail-to-SMS direction leave through this queue, sent by a
// thread of its own, so that a slow or silent mail server never holds up the handling of
// another e-mail (its answer to the sender of the e-mail). The thread starts with the first
// report and sends them one at a time in the order they came. A report that cannot be sent is
// tried again after a wait, during which the reports behind it go on; after the last attempt,
// or at once when the server refused it for good (5xx), it is dropped: its failure goes to the
// event log as a failed report mail ("CEmailReportGenerator::SendEmail (sending to '<to>')"), a
// refusal in the relay's own words ("The relay refused the report: <code and text>"). A report
// to an address that no SMTP path can carry never reaches the relay: its error goes to the
// event log each time, and it is dropped at once. A report that finds the queue
// stopped is dropped with an event-log error; one that finds it full is dropped with a trace
// line, and the full queue is a lasting condition: an event-log error when it begins, and an
// information record with the count of reports dropped when it ends (a report queued after
// `fullQuietMs` without a drop, or the stop). A relay that fails report after report (it
// answers 451 to each) is a lasting condition too: the first report dropped after its attempts
// writes the event-log error, those dropped alike after it go to the trace log only, and the
// end (a report sent, or the stop) writes an information record with the count of reports
// dropped while it lasted. A report handed over whole whose answer did not come (the relay
// closed, or was silent past the wait, after its end: CEmailSender::HandOverUnknown) may have
// arrived: it is not tried again, and an event-log warning names it ("The report e-mail to
// '<to>' (Subject: <subject>) may or may not have arrived; ..."). Every report goes as an
// automatic response (each answers an e-mail's sender). A stop ends a send in progress and
// the waits; the reports still queued are dropped (one event-log warning with their count).
//
// Thread rules: Add from any thread; SignalStop, Stop and Restart from the owner's.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/errors/LastingCondition.h"
#include "foundation/mail/CEmailSender.h"
#include "platform/sync/StopRequest.h"

class CEmailGWConfiguration;
class CLogFile;

// One report, ready to go: the lines already free of CR and LF.
struct ReportMail {
  std::string to;
  std::string from;
  std::string subject;
  std::u16string body;
  std::shared_ptr<CLogFile> log;  // its trace lines; may be null
};

struct ReportQueueOptions {
  size_t capacity = 100;
  int attempts = 3;
  uint32_t retryWaitMs = 30000;
  EmailTimeouts mail;
  uint32_t fullQuietMs = std::chrono::milliseconds(LastingCondition::kQuiet).count();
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
  // SignalStop, then waits for the thread; the reports left are dropped.
  void Stop();
  // After Stop: reports are taken again.
  void Restart();
  // Reports queued or being sent.
  size_t Pending();

 private:
  using Clock = std::chrono::steady_clock;
  struct Queued {
    ReportMail mail;
    int attempts = 0;
    Clock::time_point notBefore;  // its next attempt
  };
  enum class Outcome { Sent, TryLater, Dropped };

  void Drain();
  // One attempt (the count given); Dropped also when the stop came.
  Outcome Send(const ReportMail& mail, int attempt);
  // The information record on the end of a full queue, when it ended.
  static void SayFullEnded(std::optional<LastingCondition::End> dropped);
  // The information record on the end of a relay failure, when it ended.
  static void SayRelayFailureEnded(std::optional<LastingCondition::End> dropped, bool stopped);

  CEmailGWConfiguration& m_config;
  const ReportQueueOptions m_options;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::list<Queued> m_mails;  // in the order they came; one at a time is being sent
  bool m_stopping = false;
  platform::sync::StopRequest m_stop;
  std::thread m_thread;
  LastingCondition m_full;
  LastingCondition m_relayFailure;  // reports dropped after their attempts
};
