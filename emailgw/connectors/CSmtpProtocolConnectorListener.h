#pragma once
// The SMTP listener's callback object: forwards every received e-mail to the linked receiver
// (the SMTP connector). It answers a failure when the receiver could not take the e-mail, so
// that the listener tells the sender to try again (451) instead of accepting it.
// A failure that lasts (a server that cannot take messages, "Mailbox full" under load, a
// database that is down) goes to the event log once when it begins, again when its text
// changes, and when it ends (a mail taken after `quiet` without a failure) an information
// record gives the count of mails it answered 451.
// Thread rules: called on the listener's session threads; the link is set before the listener
// starts and cleared only after it has stopped.

#include <chrono>
#include <string>

#include "emailgw/connectors/IEmailReceiver.h"
#include "emailgw/smtplistener/ISMTPServerListener.h"
#include "foundation/errors/LastingCondition.h"

class CSmtpProtocolConnectorListener : public emailgw::smtplistener::ISMTPServerListener {
 public:
  explicit CSmtpProtocolConnectorListener(
      LastingCondition::Clock::duration quiet = std::chrono::seconds(30))
      : m_failure(quiet) {}
  void SetReceiver(IEmailReceiver* receiver) { m_receiver = receiver; }
  // Without a receiver: nothing, S_OK. The receiver's answer (taken or not for the gateway)
  // is S_OK; its failure is answered E_FAIL and said as above.
  HRESULT OnEmailReceived(const std::string& recipients, const std::string& message) override;
  // The listener has stopped: a failure that lasted is said to have ended, with its count.
  void EndCondition();

 private:
  IEmailReceiver* m_receiver = nullptr;
  void SayEnded(const LastingCondition::End& end);

  LastingCondition m_failure;
};
