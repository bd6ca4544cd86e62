/*
 * Keeps the link to the receiver and passes each mail through it under one lock, so that another
 * thread cannot swap or unlink the receiver while its ReceiveMessage call is still running.
 */
#include "emailgw/connectors/CEmailProtocolConnector.h"

void CEmailProtocolConnector::SetEmailReceiver(IEmailReceiver* receiver) {
  CMutexLock lock(m_mutex);
  m_receiver = receiver;
}

bool CEmailProtocolConnector::CallEmailReceiver(const std::string& rcptTo,
                                                const std::string& rawEmail) {
  return HandOver(rcptTo, rawEmail) == Handover::kTaken;
}

CEmailProtocolConnector::Handover CEmailProtocolConnector::HandOver(const std::string& rcptTo,
                                                                    const std::string& rawEmail) {
  CMutexLock lock(m_mutex);
  if (m_receiver == nullptr) return Handover::kNoReceiver;
  return m_receiver->ReceiveMessage(rcptTo, rawEmail) ? Handover::kTaken : Handover::kRefused;
}
