#pragma once
// The POP3 connector: a thread of its own polls the mailbox (EmailGWPop3Server and the other
// EmailGWPop3 values, read anew for every connection) while the connector runs, hands each
// message to the receiver, and reports its state:
//   esUninitialised ""  before the thread runs      esStarting "Initialising"
//   esRunning "Running (Polling POP3 Mailbox)"      esStopped "Stopped"
//   esFailure "POP3 Error: <error text>" or "Internal Error"
// A message is deleted from the mailbox only after the receiver has returned for it; one that
// the receiver could not take (it failed, or none is set) stays for the next poll. After a
// pass that took mail the next poll comes after the busy wait (15 s), otherwise after
// EmailGWPop3PollPeriod.
// Stopping (destruction) ends every socket wait at once; the deletions of a pass whose QUIT
// was cut short do not take effect, so those messages come again rather than being lost. The
// unique id (UIDL) of each message handed over is kept in a store (CPop3TakenStore) until the
// server confirmed its deletion, and a message whose id is there is only deleted again, never
// handed over twice; an id is forgotten once the QUIT was answered or the server no longer
// lists it. A server without UIDL gets no such protection. A store that cannot be written
// fails the pass ("Internal Error") before any message is handed over.
// A failed handover does not stop the pass: the mails behind it are still handed over, and the
// pass then shows the first failure ("Internal Error"). Only when the receiver can take no mail
// now (EmailReceiverUnavailable: the server or the queue database cannot take messages) does
// the pass end there, counting against no mail; the event log hears that condition once when
// it begins, and when it ends (a mail taken, or a pass that no longer meets it, once the quiet
// time has gone by without it: under load some mails are taken and others not) with the count
// of mails that waited and how long. Any other failure is the mail's own (the receiver has
// asked the database whether it refused this mail or cannot take any): it is counted, and
// wherever the mail stands among the others it is set aside after its attempts. A pass that
// fails again and again (the POP3 server unreachable, the store refused, a mail refused) is
// said once while it lasts, and its end once (LastingFailureThrottle). The store also counts
// each mail's failed handovers, with why the last one failed, and the handovers the process
// did not survive: after 5 failures or 2 such crashes the mail is set aside (an event-log error
// names its UIDL and quotes its last failure, once), stays in the mailbox and is not handed over
// again. A stop's failure does not count. Without UIDL mails are not counted. A mail that can
// never become an SMS is not a failure here: the receiver reports it to its sender and takes
// it.
//
// Thread rules: the operations may be called from any thread; they take the base mutex with
// a 20 s limit (a time-out is reported to the event log and the trace log, and the operation
// then goes on without it, its data being guarded by a lock of its own).

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emailgw/connectors/CEmailProtocolConnector.h"
#include "emailgw/connectors/CPop3TakenStore.h"
#include "emailgw/connectors/IEmailReceiver.h"
#include "foundation/errors/LastingCondition.h"
#include "foundation/errors/LastingFailureThrottle.h"
#include "foundation/net/kelvor/Pop3.h"
#include "foundation/net/kelvor/Socket.h"
#include "foundation/thread/CWorkerThread.h"

class CLogFile;

struct Pop3ConnectorTimings {
  DWORD busyWaitMs = 15000;   // after a pass that took mail, or while not running
  DWORD mutexWaitMs = 20000;  // the status operations' wait for the base mutex
  kelvor::SocketTimeouts socket;
  // How long no mail must meet EmailReceiverUnavailable before its end is said.
  LastingCondition::Clock::duration unavailableQuiet = LastingCondition::kQuiet;
};

class CPop3ProtocolConnector : public CEmailProtocolConnector, public CWorkerThread {
 public:
  // Creates the trace log (when EmailGWOutgoingEnableLogging is on) and starts the thread.
  // takenStorePath: the CPop3TakenStore file; empty: emailgw-pop3-taken in the state folder.
  explicit CPop3ProtocolConnector(CEmailGWConfiguration& configuration,
                                  Pop3ConnectorTimings timings = {},
                                  const std::string& takenStorePath = {});
  // Signals stop and waits for the thread.
  ~CPop3ProtocolConnector() override;

  void StartIncoming() override;
  void StopIncoming() override;
  bool IsIncomingRunning() override;
  EnumEngineStatus GetStatus() override;
  std::string GetStateMessage() override;
  // Always false: every connection reads the current settings.
  bool ConfigurationChanged() override { return false; }
  void SetStateMessage(EnumEngineStatus status, const std::string& text);

 protected:
  DWORD Run() override { return WorkerThread(); }

 private:
  DWORD WorkerThread();
  void PollOnce(bool& busy);
  // What one pass over the mailbox met.
  struct Pass {
    std::vector<kelvor::Pop3::Entry> entries;
    std::map<int, std::string> ids;  // by message number; none without UIDL
    std::set<std::string> deleted;
    int count = 0;                   // mails the receiver took
    std::exception_ptr failure;      // the first failure of a mail's own
    std::exception_ptr unavailable;  // no mail can be taken now
  };
  // The count of e-mails the receiver took.
  int ProcessMessages();
  // Hands one listed mail over (or deletes it again, or passes a mail set aside); false when
  // the pass ends there.
  bool HandOverMail(kelvor::Pop3& pop3, const kelvor::Pop3::Entry& entry, Pass& pass);
  // The mail is done with (taken, or refused as not for the gateway): remembered as handed
  // over, then deleted.
  void Settle(kelvor::Pop3& pop3, const std::string& id, const kelvor::Pop3::Entry& entry,
              Pass& pass);
  // No mail can be taken now (EmailReceiverUnavailable): said when it begins; `waiting` are
  // the mails left in the mailbox by this pass (their ids, "#<n>" without UIDL).
  void ReceiverUnavailable(const std::string& reason, const std::vector<std::string>& waiting);
  // A mail was handed over, or a pass met no such condition: once the quiet time has gone by
  // since the last mail that could not be taken, the end is said with the count of mails that
  // waited.
  void ReceiverAvailable();
  // The ids of the mails from `first` on that are still to be handed over ("#<n>" without UIDL).
  std::vector<std::string> WaitingFrom(const std::vector<kelvor::Pop3::Entry>& entries,
                                       const std::map<int, std::string>& ids,
                                       const kelvor::Pop3::Entry& first) const;
  // A handover failed for the mail's own reason: counted with its text (not at a stop), traced,
  // and kept as the pass's `first` failure or said as the pass's failures are.
  void MailFailed(const std::string& id, const kelvor::Pop3::Entry& entry, std::exception_ptr error,
                  std::exception_ptr& first);
  // The event-log error on a mail set aside, once per mail and process.
  void ReportSetAside(const std::string& id, const kelvor::Pop3::Entry& entry);
  void Trace(const std::string& line);

  bool m_running = false;
  EnumEngineStatus m_status = esUninitialised;
  std::string m_stateText;
  std::unique_ptr<CLogFile> m_log;

  Pop3ConnectorTimings m_timings;
  std::mutex m_stateLock;
  CPop3TakenStore m_taken;                   // used by the worker thread only
  std::set<std::string> m_reportedSetAside;  // used by the worker thread only
  // No mail can be taken now: touched at each such handover; worker only.
  LastingCondition m_unavailable;
  std::set<std::string> m_waiting;  // the mails that waited meanwhile, each once
  LastingFailureThrottle m_passFailure;  // worker only
};
