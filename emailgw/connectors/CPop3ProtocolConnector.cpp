/*
 * Polls a POP3 mailbox on a worker thread and hands the listed mails to the receiver, while other
 * threads switch polling on and off and read the status. WorkerThread repeats PollOnce, which
 * turns the outcome of ProcessMessages into a status; ProcessMessages runs one session and lets
 * HandOverMail decide mail by mail. For a mail with an id, the store is written before the
 * handover, after it and after the QUIT, so an interruption leaves a record for the next pass. The
 * running flag and status are shared under m_stateLock.
 */
#include "emailgw/connectors/CPop3ProtocolConnector.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/log/CLogFile.h"
#include "foundation/net/kelvor/Pop3.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/util/StringUtils.h"
#include "platform/paths/Paths.h"

namespace {
// PollOnce and MailFailed give the throttle this same name, so a mail's failure is treated there
// as one of the poll loop.
constexpr const char* kPollLoop = "CPop3ProtocolConnector::WorkerThread PollLoop";
}

CPop3ProtocolConnector::CPop3ProtocolConnector(CEmailGWConfiguration& configuration,
                                               Pop3ConnectorTimings timings,
                                               const std::string& takenStorePath)
    : CEmailProtocolConnector(configuration),
      CWorkerThread(false),
      m_timings(timings),
      m_taken(takenStorePath.empty() ? platform::paths::StateDir() + "/emailgw-pop3-taken"
                                     : takenStorePath),
      m_unavailable(timings.unavailableQuiet) {
  // Only the default path needs the state folder; a caller who passes a path sees to its folder.
  if (takenStorePath.empty()) (void)platform::paths::EnsureDir(platform::paths::StateDir());
  if (configuration.GetOutgoingEnableLogging())
    m_log = std::make_unique<CLogFile>(configuration.GetOutgoingLogFilePath());
  // Started last, because the thread uses m_log without a lock and m_log is set just above.
  Start();
}

CPop3ProtocolConnector::~CPop3ProtocolConnector() {
  // The POP3 session holds the same stop request, so a pass blocked on the network ends early. The
  // wait must happen in this destructor, as the members the thread uses are destroyed right after
  // it.
  SignalStop();
  try {
    WaitForThreadExit(false);
  } catch (const platform::com::ComError& e) {
    WriteToEventLogCOMException(e, "CPop3ProtocolConnector::~CPop3ProtocolConnector");
    // The thread uses this object's members: wait on here until it has ended.
    EndThread();
  }
}

void CPop3ProtocolConnector::ReportSetAside(const std::string& id,
                                            const kelvor::Pop3::Entry& entry) {
  // The set lives in memory only, so a mail still set aside after a restart is reported once more.
  if (!m_reportedSetAside.insert(id).second) return;
  const int failures = m_taken.Failures(id);
  const int crashes = m_taken.Crashes(id);
  // Failures are named first when both limits are met. With a limit of 5, 5 failures and 2 crashes
  // read "5 failed attempts"; 1 failure and 2 crashes read "2 attempts the gateway did not
  // survive".
  const std::string why = failures >= CPop3TakenStore::kMaxFailures
                              ? std::to_string(failures) + " failed attempts"
                              : std::to_string(crashes) + " attempts the gateway did not survive";
  const std::string last = m_taken.LastFailure(id);
  const std::string text = "POP3 mail " + id + " (message " + std::to_string(entry.first) + ", " +
                           std::to_string(entry.second) + " bytes) set aside after " + why +
                           ": it stays in the mailbox and is no longer handed over" +
                           (last.empty() ? "" : ". Its last attempt failed: " + last);
  Trace("TR: " + text);
  WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, "CPop3ProtocolConnector::ProcessMessages", text);
}

void CPop3ProtocolConnector::Trace(const std::string& line) { CLogFile::Write(m_log.get(), line); }

void CPop3ProtocolConnector::StartIncoming() {
  // HandOver holds this mutex for the whole ReceiveMessage call, so a slow handover can keep a
  // status operation waiting here.
  CMutexLock lock(m_mutex, m_log.get(), "CPop3ProtocolConnector::StartIncoming",
                  m_timings.mutexWaitMs, true);
  std::lock_guard state(m_stateLock);
  m_running = true;
}

// Clears the flag that PollOnce reads before a pass. A pass already under way runs to its end, and
// the thread lives on so that StartIncoming can resume polling.
void CPop3ProtocolConnector::StopIncoming() {
  CMutexLock lock(m_mutex, m_log.get(), "CPop3ProtocolConnector::StopIncoming",
                  m_timings.mutexWaitMs, true);
  std::lock_guard state(m_stateLock);
  m_running = false;
}

bool CPop3ProtocolConnector::IsIncomingRunning() {
  CMutexLock lock(m_mutex, m_log.get(), "CPop3ProtocolConnector::IsIncomingRunning",
                  m_timings.mutexWaitMs, true);
  std::lock_guard state(m_stateLock);
  return m_running;
}

EnumEngineStatus CPop3ProtocolConnector::GetStatus() {
  CMutexLock lock(m_mutex, m_log.get(), "CPop3ProtocolConnector::GetStatus", m_timings.mutexWaitMs,
                  true);
  std::lock_guard state(m_stateLock);
  return m_status;
}

std::string CPop3ProtocolConnector::GetStateMessage() {
  CMutexLock lock(m_mutex, m_log.get(), "CPop3ProtocolConnector::GetStateMessage",
                  m_timings.mutexWaitMs, true);
  std::lock_guard state(m_stateLock);
  return m_stateText;
}

void CPop3ProtocolConnector::SetStateMessage(EnumEngineStatus status, const std::string& text) {
  CMutexLock lock(m_mutex, m_log.get(), "CPop3ProtocolConnector::SetStateMessage",
                  m_timings.mutexWaitMs, true);
  std::lock_guard state(m_stateLock);
  m_status = status;
  m_stateText = text;
}

DWORD CPop3ProtocolConnector::WorkerThread() {
  CallWithEventLogLadder("CPop3ProtocolConnector::WorkerThread", [&] {
    SetStateMessage(esStarting, "Initialising");
    Trace("TR: CPop3ProtocolConnector::WorkerThread - Start Poll Loop");
    for (;;) {
      // Stays false when the pass throws, so the configured period applies. That includes a pass
      // that took 3 mails and then rethrows the failure of a fourth.
      bool busy = false;
      PollOnce(busy);
      Trace("TR: CPop3ProtocolConnector::WorkerThread - Poll Loop Complete");
      // A negative period is raised to 0 before the cast: -1 as a DWORD would be 4294967295, a
      // wait of weeks.
      DWORD wait =
          busy ? m_timings.busyWaitMs
               : static_cast<DWORD>(std::max<int32_t>(0, m_configuration.GetPop3PollPeriod()));
      if (WaitForStopSignal(wait)) break;
    }
  });
  SetStateMessage(esStopped, "Stopped");
  return 0;
}

void CPop3ProtocolConnector::PollOnce(bool& busy) {
  // A failure that repeats at every pass (the server unreachable, the store refused, a mail
  // refused) is said once while it lasts, and its end once, with the count and the time.
  m_passFailure.Run(kPollLoop, nullptr, [&] {
    try {
      if (!IsIncomingRunning()) {
        SetStateMessage(esStopped, "Stopped");
        // Picks the busy wait instead of the poll period, so a later StartIncoming is noticed
        // within 15 s by default, however long the period is.
        busy = true;
        return false;  // no pass: it ends nothing
      }
      busy = ProcessMessages() != 0;
      // Set only after the pass has succeeded, so the text of an earlier failure stands until
      // then.
      SetStateMessage(esRunning, "Running (Polling POP3 Mailbox)");
    } catch (const kelvor::SocketException& e) {
      SetStateMessage(esFailure, std::string("POP3 Error: ") + e.what());
      Trace(std::string("TR: SocketException (") + e.what() + ")");
      // Rethrown so that the throttle around this block sees the failure and can tell a repeated
      // one from a new one.
      throw;
    } catch (const EmailReceiverUnavailable&) {
      // Said when it began (ReceiverUnavailable).
      SetStateMessage(esFailure, "Internal Error");
    } catch (...) {
      Trace("TR: Exception occured (check event log)");
      SetStateMessage(esFailure, "Internal Error");
      throw;
    }
    // Also reached after EmailReceiverUnavailable: that condition is tracked by m_unavailable, so
    // the throttle does not count it as a failed pass.
    return true;
  });
}

void CPop3ProtocolConnector::ReceiverUnavailable(const std::string& reason,
                                                 const std::vector<std::string>& waiting) {
  // A set, because the same mails are met again at each poll: passes that leave {a, b} and then
  // {b, c} make 3 waiting mails, not 4.
  m_waiting.insert(waiting.begin(), waiting.end());
  // Each refusal keeps the condition alive for the quiet time; it is said when it begins.
  const bool begins = m_unavailable.Begins();
  Trace("TR: CPop3ProtocolConnector::ProcessMessages - No mail can be taken now (" + reason +
        "): " + std::to_string(waiting.size()) + " mail(s) wait in the mailbox");
  if (!begins) return;
  WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, "CPop3ProtocolConnector::ProcessMessages",
                         "No POP3 mail can be taken now: " + reason +
                             ". The mails wait in the mailbox and are not counted as failed "
                             "attempts; the end of this condition is written when mail can be "
                             "taken again.");
}

void CPop3ProtocolConnector::ReceiverAvailable() {
  const std::optional<LastingCondition::End> end = m_unavailable.Passed();
  if (!end) return;  // none, or the quiet time has not gone by
  const size_t waited = m_waiting.size();
  m_waiting.clear();
  WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, "CPop3ProtocolConnector::ProcessMessages",
                         "POP3 mail can be taken again: " + std::to_string(waited) +
                             " mail(s) waited in the mailbox while none could be taken (for " +
                             DurationText(end->lasted) + ").");
}

// Skips mails that are already handed over or set aside, since they wait for nothing. With mails 1
// to 4 listed, `first` being 2, mail 3 already handed over and mail 4 without an id, the result is
// the id of 2 and "#4".
std::vector<std::string> CPop3ProtocolConnector::WaitingFrom(
    const std::vector<kelvor::Pop3::Entry>& entries, const std::map<int, std::string>& ids,
    const kelvor::Pop3::Entry& first) const {
  std::vector<std::string> waiting;
  for (auto rest = std::find(entries.begin(), entries.end(), first); rest != entries.end();
       ++rest) {
    const auto listedId = ids.find(rest->first);
    if (listedId == ids.end()) {
      waiting.push_back("#" + std::to_string(rest->first));
    } else if (!m_taken.Contains(listedId->second) && !m_taken.IsSetAside(listedId->second)) {
      waiting.push_back(listedId->second);
    }
  }
  return waiting;
}

void CPop3ProtocolConnector::MailFailed(const std::string& id, const kelvor::Pop3::Entry& entry,
                                        std::exception_ptr error, std::exception_ptr& first) {
  // A stop's failure is not the mail's.
  const bool stopping = GetStopRequest().IsRequested();
  std::string why;
  // CurrentComMethodFailure describes the exception being handled, so the stored one is thrown
  // again to be in flight.
  try {
    std::rethrow_exception(error);
  } catch (...) {
    why = CurrentComMethodFailure(kPollLoop).description;
  }
  // Either call closes the attempt that Begin wrote down; left open, it would look like a handover
  // the process did not survive. Only Fail counts against the mail.
  if (!id.empty()) stopping ? m_taken.End(id) : m_taken.Fail(id, why);
  Trace("TR: CPop3ProtocolConnector::ProcessMessages - The receiver failed (MsgNbr=" +
        std::to_string(entry.first) + ",UIDL=" + id + "): " + why);
  // The pass shows the first failure; the others are said as the pass's are: once while
  // they last.
  if (first) {
    m_passFailure.Run(kPollLoop, nullptr, [&] { std::rethrow_exception(error); });
  } else {
    // Kept until the session is over: ProcessMessages rethrows it after the QUIT, so the deletions
    // of the other mails still take effect.
    first = error;
  }
  // Asked after Fail, as this failure may be the one that reaches the limit: with 4 on record it
  // is the fifth, and the mail is reported now rather than at the next poll.
  if (!id.empty() && m_taken.IsSetAside(id)) ReportSetAside(id, entry);
}

int CPop3ProtocolConnector::ProcessMessages() {
  Trace("TR: CPop3ProtocolConnector::ProcessMessages Entry");
  // Only the lowest flag bit matters: flags 3 give level 2, flags 4 give level 1.
  int level = (m_configuration.GetOutgoingLogLevelFlags() & 1) != 0 ? 2 : 1;
  const std::string server = m_configuration.GetPop3Server();
  const int port = m_configuration.GetPop3ServerPort();
  const std::string user = m_configuration.GetPop3Username();
  kelvor::Pop3 pop3(server, port, user, m_configuration.GetPop3Password(), m_log.get(), level,
                    m_timings.socket, &GetStopRequest());
  Pass pass;
  pass.entries = pop3.List();
  // The ids of the mails handed over in a session whose deletions were never committed.
  try {
    // Message numbers hold for this session only, while the unique id stays with the mail, so the
    // store works with ids and this map leads from number to id.
    for (auto& [number, id] : pop3.Uidl()) pass.ids[number] = std::move(id);
  } catch (const kelvor::SocketException& e) {
    // Only a server that answers with a refusal is treated as having no UIDL. A broken connection
    // must end the pass, or mails would be handed over without a look at the store.
    if (!e.GetReply().starts_with("-ERR")) throw;
    Trace(
        "TR: CPop3ProtocolConnector::ProcessMessages - No UIDL: a session cut short hands its "
        "mails over again");
  }
  std::set<std::string> listed;
  for (const auto& entry : pass.ids) listed.insert(entry.second);
  // The key names the mailbox, such as "mailhost:110 sms"; line breaks in the settings become
  // spaces so that it stays on one line.
  m_taken.Open(ReplaceCRLF(server + ":" + std::to_string(port) + " " + user, ' '), listed);
  for (const kelvor::Pop3::Entry& entry : pass.entries) {
    // Stopping: the messages not yet taken stay in the mailbox.
    if (GetStopRequest().IsRequested() || !HandOverMail(pop3, entry, pass)) break;
  }
  // Reached as well when the loop ended early, so mails settled before that are still deleted. If
  // this throws, Forget is skipped and the ids remain known, so the next pass deletes those mails
  // without handing them over again.
  pop3.Disconnect();
  // The QUIT was answered: the deletions are committed.
  m_taken.Forget(pass.deleted);
  Trace("TR: CPop3ProtocolConnector::ProcessMessages Exit");
  // A pass that met every mail without the condition ends it (a stop ends a pass early).
  if (!pass.unavailable && !GetStopRequest().IsRequested()) ReceiverAvailable();
  // The pass shows the first failure (the others went to the event log as they came).
  if (pass.failure) std::rethrow_exception(pass.failure);
  // Comes second because ReceiverUnavailable has already reported this condition. If mail 2 fails
  // by itself and mail 3 finds the receiver unavailable, the pass shows the failure of mail 2.
  if (pass.unavailable) std::rethrow_exception(pass.unavailable);
  return pass.count;
}

bool CPop3ProtocolConnector::HandOverMail(kelvor::Pop3& pop3, const kelvor::Pop3::Entry& entry,
                                          Pass& pass) {
  const auto found = pass.ids.find(entry.first);
  const std::string id = found == pass.ids.end() ? std::string() : found->second;
  if (!id.empty() && m_taken.Contains(id)) {
    Trace("TR: CPop3ProtocolConnector::ProcessMessages - Already handed over (MsgNbr=" +
          std::to_string(entry.first) + ",UIDL=" + id + "), deleting it again");
    pop3.Delete(entry.first);
    // Noted so that the id is forgotten once the QUIT is answered.
    pass.deleted.insert(id);
    return true;
  }
  // Checked before Retrieve, which spares the download at every poll. A mail set aside for crashes
  // is first reported here, since the process ended before it could report it.
  if (!id.empty() && m_taken.IsSetAside(id)) {
    ReportSetAside(id, entry);
    return true;
  }
  // Outside the try block and ahead of Begin: a network failure here ends the pass and does not
  // count against the mail.
  std::string raw = pop3.Retrieve(entry);
  Trace("TR: CPop3ProtocolConnector::ProcessMessages - Calling CallEmailReceiver (MsgNbr=" +
        std::to_string(entry.first) + ",MsgSize=" + std::to_string(entry.second) + ")");
  // Written down first: a handover the process does not survive is known at the next start.
  if (!id.empty()) m_taken.Begin(id);
  Handover handover = Handover::kNoReceiver;
  try {
    // POP3 delivers no envelope recipient, so the receiver gets an empty one and has only the mail
    // itself to go by.
    handover = HandOver("", raw);
  } catch (const EmailReceiverUnavailable& e) {
    // No mail can be taken now: this one is not at fault, and those behind wait too.
    if (!id.empty()) m_taken.End(id);
    ReceiverUnavailable(e.Description(), WaitingFrom(pass.entries, pass.ids, entry));
    pass.unavailable = std::current_exception();
    return false;
  } catch (...) {
    // This mail's own failure: the mails behind it are still read.
    MailFailed(id, entry, std::current_exception(), pass.failure);
    return true;
  }
  Trace("TR: CPop3ProtocolConnector::ProcessMessages - CallEmailReceiver retruned");
  // Without a receiver the message waits for the next poll.
  if (handover == Handover::kNoReceiver) {
    if (!id.empty()) m_taken.End(id);
    return true;
  }
  // A refused mail is settled too but not counted: 3 taken and 2 refused give 5 deletions and a
  // count of 3. A pass with refusals alone returns 0 and is followed by the normal poll period.
  if (handover == Handover::kTaken) ++pass.count;
  // A refusal is also an answer, so it too shows that the receiver can deal with mail again.
  ReceiverAvailable();
  Settle(pop3, id, entry, pass);
  return true;
}

void CPop3ProtocolConnector::Settle(kelvor::Pop3& pop3, const std::string& id,
                                    const kelvor::Pop3::Entry& entry, Pass& pass) {
  // Recorded before the deletion, which takes effect only at the QUIT. Should the session break in
  // between, the next pass finds the id and only deletes the mail.
  if (!id.empty()) m_taken.Add(id);
  pop3.Delete(entry.first);
  pass.deleted.insert(id);
}
