#pragma once
// The SMTP listener's callback object: forwards every received e-mail to the linked receiver
// (the SMTP connector). It answers a failure when the receiver could not take the e-mail, so
// that the listener tells the sender to try again (451) instead of accepting it.
// Thread rules: called on the listener's session threads; the link is set before the listener
// starts and cleared only after it has stopped.

#include <string>

#include "emailgw/connectors/IEmailReceiver.h"
#include "emailgw/smtplistener/ISMTPServerListener.h"
#include "foundation/errors/LastingCondition.h"

class CSmtpProtocolConnectorListener : public emailgw::smtplistener::ISMTPServerListener {
 public:
  void SetReceiver(IEmailReceiver* receiver) { m_receiver = receiver; }
  // Without a receiver: nothing, S_OK. The receiver's answer (taken or not for the gateway)
  // is S_OK; its failure is answered E_FAIL and reported to the event log when it begins or
  // changes (a failure that repeats for every e-mail is said once until an e-mail is taken).
  HRESULT OnEmailReceived(const std::string& recipients, const std::string& message) override;

 private:
  IEmailReceiver* m_receiver = nullptr;
  LastingCondition m_failure;
};
