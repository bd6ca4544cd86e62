#pragma once
// The engine object's own set of the three queue tables, on its own connection (the data source
// of the configuration, read at every opening), for the counts, purges, status queries and the
// jobs posted through the engine in queued outgoing mode.
//
// Failures leave as CDatabase_com_error. Thread rules: the main thread only.

#include <cstdint>
#include <string>

#include "engine/EngineTypes.h"
#include "engine/queue/CIncomingQueue.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/COutgoingQueue.h"
#include "foundation/db/CDBConnectionDispensor.h"

class CConfigVelumoClientOnly;

class EngineQueues {
 public:
  explicit EngineQueues(const CConfigVelumoClientOnly* configuration);
  ~EngineQueues();

  // So that the next use opens the connection with a configuration just loaded.
  void CloseConnection() { m_dispensor.CloseConnection(); }

  COutgoingQueue& Outgoing() { return m_outgoing; }
  CIncomingQueue& Incoming() { return m_incoming; }
  CNotificationQueue& Notifications() { return m_notifications; }

  // The status of a job of SMSOutgoing: its row's status; jsSent for an Id the table gave out
  // whose row has gone (sent rows are deleted when a newer one is sent); E_INVALIDARG
  // "unknown message id" for an Id it never gave out (not positive, or above its largest Id).
  EnumJobStatus GetSendStatus(int32_t id);

 private:
  CDBConnectionDispensor m_dispensor;
  COutgoingQueue m_outgoing;
  CIncomingQueue m_incoming;
  CNotificationQueue m_notifications;
};
