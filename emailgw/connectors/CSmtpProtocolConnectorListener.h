#pragma once
// The SMTP listener's callback object: forwards every received e-mail to the linked receiver
// (the SMTP connector). It answers a failure when the receiver could not take the e-mail, so
// that the listener tells the sender to try again (451) instead of accepting it.
// A failure that lasts (a server that cannot take messages, "Mailbox full" under load, a
// database that is down) goes to the event log once when it begins, each text once while it
// lasts, and when it ends (a mail taken after `quiet` without a failure) an information record
// gives the count of mails it answered 451 and how long it lasted; a stop while it lasts says
// the count without claiming that mails are taken again.
// A failure that is the e-mail's own (not EmailReceiverUnavailable: the queue database refused
// it for its values) counts against that e-mail, known by its recipients and bytes (the last
// kRememberedMails such e-mails): at its kMaxAttempts-th failure it is set aside, answered
// kEmailRefused (554, so that its sender is told at once instead of trying for days) with one
// event-log error that quotes the failure. A failure that is not the e-mail's counts against
// none.
// Thread rules: called on the listener's session threads; the link is set before the listener
// starts and cleared only after it has stopped.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "emailgw/connectors/CPop3TakenStore.h"
#include "emailgw/connectors/IEmailReceiver.h"
#include "emailgw/smtplistener/ISMTPServerListener.h"
#include "foundation/errors/LastingCondition.h"

class CSmtpProtocolConnectorListener : public emailgw::smtplistener::ISMTPServerListener {
 public:
  static constexpr int kMaxAttempts = CPop3TakenStore::kMaxFailures;
  static constexpr size_t kRememberedMails = 256;

  explicit CSmtpProtocolConnectorListener(
      LastingCondition::Clock::duration quiet = LastingCondition::kQuiet)
      : m_failure(quiet) {}
  void SetReceiver(IEmailReceiver* receiver) { m_receiver = receiver; }
  // Without a receiver: nothing, S_OK. The receiver's answer (taken or not for the gateway)
  // is S_OK; its failure is answered E_FAIL and said as above, or kEmailRefused.
  HRESULT OnEmailReceived(const std::string& recipients, const std::string& message) override;
  // The listener has stopped: a failure that lasted is said with its count, as ended by the
  // stop (not as mails taken again).
  void EndCondition();

 private:
  // Counts a failure of the e-mail's own; true when it is to be set aside now (it is then
  // forgotten: the same e-mail sent anew has its attempts again).
  bool FailedAttempts(size_t key);
  void Forget(size_t key);
  void SayEnded(const LastingCondition::End& end, bool stopped);

  IEmailReceiver* m_receiver = nullptr;
  LastingCondition m_failure;
  std::mutex m_lock;
  std::deque<std::pair<size_t, int>> m_attempts;  // by key, the oldest first; under m_lock
};
