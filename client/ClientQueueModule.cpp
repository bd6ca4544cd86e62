// libvelumo_client_queue.so: the client core's queue tables on the database layer, loaded by
// OpenClientQueues only when a queue is enabled.
#include "client/CClientIncomingQueue.h"
#include "client/CClientNotificationQueue.h"
#include "client/CClientOutgoingQueue.h"
#include "client/ClientQueues.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/db/CDBConnectionDispensor.h"

namespace {

class CClientQueues final : public IClientQueues {
 public:
  explicit CClientQueues(const CConfigVelumoClientOnly* config)
      : m_dispensor(config),
        m_outgoing(&m_dispensor),
        m_incoming(&m_dispensor),
        m_notifications(&m_dispensor) {
    // The takes' statements run again and again: prepared once, the database keeps their plans.
    m_dispensor.KeepStatementsPrepared(true);
  }

  int32_t AddJob(const std::string& phoneNumber, int32_t type, const std::string& data,
                 int32_t handset, const JobSource& source) override {
    return m_outgoing.AddJob(phoneNumber, type, data, handset, source);
  }
  EnumJobStatus GetJobStatus(int32_t id) override { return m_outgoing.GetJobStatus(id); }
  bool GetNextMessage(int32_t handset, const TakeMessage& take) override {
    return m_incoming.GetNextMessage(handset, take);
  }
  bool GetNextNotification(int32_t handset, int32_t sourceType,
                           const TakeNotification& take) override {
    return m_notifications.GetNextNotification(handset, sourceType, take);
  }

 private:
  CDBConnectionDispensor m_dispensor;
  CClientOutgoingQueue m_outgoing;
  CClientIncomingQueue m_incoming;
  CClientNotificationQueue m_notifications;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IClientQueues* velumo_client_queues_create(
    const CConfigVelumoClientOnly* config) {
  return new CClientQueues(config);
}
