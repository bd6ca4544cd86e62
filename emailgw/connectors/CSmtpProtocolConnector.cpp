/*
 * Wraps an SmtpServer as a connector: the settings go in at start, and mails come back through the
 * callback object, whose receiver is this connector. ReceiveMessage passes each mail to HandOver
 * and turns the outcome into a return value or an exception. The connector keeps no running flag
 * of its own: state, text, port and address are asked of the SmtpServer each time.
 */
#include "emailgw/connectors/CSmtpProtocolConnector.h"

#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/errors/ErrorReporting.h"

using emailgw::smtplistener::SmtpServer;

CSmtpProtocolConnector::CSmtpProtocolConnector(CEmailGWConfiguration& configuration)
    : CSmtpProtocolConnector(configuration, std::make_shared<SmtpServer>()) {}

CSmtpProtocolConnector::CSmtpProtocolConnector(CEmailGWConfiguration& configuration,
                                               std::shared_ptr<SmtpServer> component)
    : CEmailProtocolConnector(configuration), m_component(std::move(component)) {
  m_listener = std::make_shared<CSmtpProtocolConnectorListener>();
  m_listener->SetReceiver(this);
  // A null component ends the construction here with E_POINTER. The destructor does not run then;
  // m_listener is released as a member.
  Component().SetServerName("VelumoServer");
  Component().SetListener(m_listener);
}

CSmtpProtocolConnector::~CSmtpProtocolConnector() {
  // No callback may reach this object once it is gone: the listener's sessions end first.
  if (m_component) (void)m_component->Stop();
  // Comes after Stop, so that no session can still add to the count reported here.
  m_listener->EndCondition();
  m_listener->SetReceiver(nullptr);
  m_listener.reset();
  m_component.reset();
}

SmtpServer& CSmtpProtocolConnector::Component() {
  if (!m_component) ThrowCOMError(E_POINTER, {});
  return *m_component;
}

void CSmtpProtocolConnector::Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) ThrowCOMError(hr, std::string("SMTP listener: ") + what + " failed");
}

void CSmtpProtocolConnector::StartIncoming() {
  Check(Component().SetPort(m_configuration.GetOutgoingSMTPListeningPort()), "setting the port");
  Component().SetAddress(m_configuration.GetOutgoingSMTPListeningAddress());
  Check(Component().Start(), "start");
}

void CSmtpProtocolConnector::StopIncoming() { Check(Component().Stop(), "stop"); }

bool CSmtpProtocolConnector::IsIncomingRunning() { return Component().IsRunning(); }

EnumEngineStatus CSmtpProtocolConnector::GetStatus() {
  // Status text outranks the running state: a port already in use does not throw from
  // StartIncoming but shows here as esFailure.
  if (!Component().GetStatus().empty()) return esFailure;
  return Component().IsRunning() ? esRunning : esStopped;
}

std::string CSmtpProtocolConnector::GetStateMessage() {
  std::string status = Component().GetStatus();
  if (!status.empty()) return status;
  return Component().IsRunning() ? "Running (SMTP Server)" : "Stopped";
}

bool CSmtpProtocolConnector::ConfigurationChanged() {
  // While stopped, changed settings need no new connector: StartIncoming reads them afresh.
  if (!Component().IsRunning()) return false;
  return Component().GetPort() != m_configuration.GetOutgoingSMTPListeningPort() ||
         Component().GetAddress() != m_configuration.GetOutgoingSMTPListeningAddress();
}

bool CSmtpProtocolConnector::ReceiveMessage(const std::string& rcptTo,
                                            const std::string& rawEmail) {
  Handover handover = HandOver(rcptTo, rawEmail);
  // Not the e-mail's failure: it counts against none.
  if (handover == Handover::kNoReceiver)
    throw EmailReceiverUnavailable(E_FAIL, "No e-mail receiver is set");
  // An outcome other than kTaken gives false, which the callback object still answers with S_OK.
  return handover == Handover::kTaken;
}
