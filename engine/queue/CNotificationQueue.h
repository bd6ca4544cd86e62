#pragma once
// The table SMSNotifications: delivery, delivery-failure, sent and send-failure notifications
// about outgoing jobs, added by the server and read by applications.
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <string>

#include "engine/queue/CJobQueue.h"

class CNotificationQueue : public CJobQueue {
 public:
  explicit CNotificationQueue(CDBConnectionDispensor* dispensor);
  ~CNotificationQueue() override;

  // Every empty text is stored as one blank. Returns the Id.
  int32_t Add(int32_t originalId, int32_t notificationType, const std::string& phoneNumber,
              int32_t messageType, const std::string& data, int32_t handset, int32_t errorCode,
              const std::string& timeStamp, int32_t jobStatus, int32_t sourceType,
              const std::string& sourceId, const std::string& sourceName);
};
