#include "emailgw/connectors/CSmtpProtocolConnectorListener.h"

#include "foundation/errors/CatchLadders.h"

HRESULT CSmtpProtocolConnectorListener::OnEmailReceived(const std::string& recipients,
                                                        const std::string& message) {
  if (m_receiver == nullptr) return S_OK;
  // The e-mail's bytes go on as received: no round trip through wide text.
  // The sender hears 451 each time; the event log hears a failure that lasts (a server that
  // cannot take messages, a database under load) once, and again when it changes.
  bool handled =
      CallWithEventLogLadderOnce(m_failure, "CSmtpProtocolConnectorListener::OnEmailReceived",
                                 [&] { (void)m_receiver->ReceiveMessage(recipients, message); });
  return handled ? S_OK : E_FAIL;
}
