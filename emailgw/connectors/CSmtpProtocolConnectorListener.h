#pragma once
// The SMTP listener's callback object: forwards every received e-mail to the linked receiver
// (the SMTP connector). It answers a failure when the receiver could not take the e-mail, so
// that the listener tells the sender to try again (451) instead of accepting it.
// Thread rules: called on the listener's session threads; the link is set before the listener
// starts and cleared only after it has stopped.

#include <string>

#include "emailgw/connectors/IEmailReceiver.h"
#include "emailgw/smtplistener/ISMTPServerListener.h"

class CSmtpProtocolConnectorListener : public emailgw::smtplistener::ISMTPServerListener {
 public:
  void SetReceiver(IEmailReceiver* receiver) { m_receiver = receiver; }
  // Without a receiver: nothing, S_OK. The receiver's answer (taken or not for the gateway)
  // is S_OK; its failure is reported to the event log and answered E_FAIL.
  HRESULT OnEmailReceived(const std::string& recipients, const std::string& message) override;

 private:
  IEmailReceiver* m_receiver = nullptr;
};
