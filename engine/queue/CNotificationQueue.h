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

  // The values of a notification in the order of Add's parameters, as Add stores them.
  static platform::db::Params Values(int32_t originalId, int32_t notificationType,
                                     const std::string& phoneNumber, int32_t messageType,
                                     const std::string& data, int32_t handset, int32_t errorCode,
                                     const std::string& timeStamp, int32_t jobStatus,
                                     int32_t sourceType, const std::string& sourceId,
                                     const std::string& sourceName);
  // "INSERT INTO SMSNotifications (...) SELECT ... FROM <rows>": for a statement that stores the
  // notification once for each row of `rows`; its parameters: the Id, then Values.
  static std::string InsertForEach(const std::string& rows);
  // "INSERT INTO SMSNotifications (...) SELECT ... FROM <jobs> WHERE <condition>": for a
  // statement that stores a notification about each job of `jobs` (rows with the columns Id,
  // PhoneNumber, Type, Data, SourceType, SourceId and SourceName of SMSOutgoing), with the job's
  // values stored as Add stores them. Its parameters, in this order: the Id, the notification
  // type, the handset, the error code, the time stamp (as SQLTextValue), the job status; then
  // those of `condition`.
  static std::string InsertAboutJobs(const std::string& jobs, const std::string& condition);
};
