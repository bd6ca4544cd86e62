/*
 * Ties three queue tables to one shared connection and infers a sent job from its missing row.
 */
#include "engine/queue/EngineQueues.h"

#include "foundation/errors/ErrorReporting.h"

// m_dispensor is declared first, so it outlives the queues holding its address.
EngineQueues::EngineQueues(const CConfigVelumoClientOnly* configuration)
    : m_dispensor(configuration),
      m_outgoing(&m_dispensor),
      m_incoming(&m_dispensor),
      m_notifications(&m_dispensor) {}

EngineQueues::~EngineQueues() = default;

// With GetMaxId() at 7 and no row for 5, 5 yields jsSent; 0 and 8 throw.
EnumJobStatus EngineQueues::GetSendStatus(int32_t id) {
  EnumJobStatus status = jsPending;
  if (id > 0 && m_outgoing.GetJobStatus(id, status)) return status;
  if (id <= 0 || id > m_outgoing.GetMaxId()) ThrowCOMError(E_INVALIDARG, "unknown message id");
  return jsSent;
}
