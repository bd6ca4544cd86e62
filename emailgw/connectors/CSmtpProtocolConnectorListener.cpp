#include "emailgw/connectors/CSmtpProtocolConnectorListener.h"

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"

namespace {
constexpr const char* kFunction = "CSmtpProtocolConnectorListener::OnEmailReceived";
}

HRESULT CSmtpProtocolConnectorListener::OnEmailReceived(const std::string& recipients,
                                                        const std::string& message) {
  if (m_receiver == nullptr) return S_OK;
  // The e-mail's bytes go on as received: no round trip through wide text.
  try {
    (void)m_receiver->ReceiveMessage(recipients, message);
  } catch (...) {
    // The sender hears 451 each time; the event log hears the condition once.
    if (m_failure.Begins(CurrentComMethodFailure(kFunction).text)) {
      CallWithEventLogLadder(kFunction, [] { throw; });
    }
    return E_FAIL;
  }
  if (const auto end = m_failure.Passed()) SayEnded(*end);
  return S_OK;
}

void CSmtpProtocolConnectorListener::EndCondition() {
  if (const auto end = m_failure.Ended()) SayEnded(*end);
}

void CSmtpProtocolConnectorListener::SayEnded(const LastingCondition::End& end) {
  WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, kFunction,
                         "E-mails are taken again: " + std::to_string(end.count) +
                             " e-mail(s) were answered 451 (try again later) while the failure "
                             "lasted (for " +
                             DurationText(end.lasted) + ").");
}
