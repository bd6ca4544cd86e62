#pragma once
// One fetch of a received message or a notification, by the road the configuration chose: the
// queue tables (incoming queue on) or the engine. Shared by the client core and the listener.
// From the queue tables the row is this caller's before the record is built and handed on, and
// is deleted as the handler returns (client/TakenRow.h); from the engine the record is built
// after the engine handed the message over. It is the caller's only when the fetch answers true.
//
// Failures: COM errors ("Cannot receive non-queued message (Velumo Engine not running)", the
// engine's own failures with its HRESULT and text) and CDatabase_com_error.

#include <cstdint>
#include <functional>

#include "client/ClientRecords.h"

class CVelumoServerConnection;
class IClientQueues;

class CMessageReceiver {
 public:
  // Called with the built record while the row is this caller's and before its deletion is
  // committed; when it throws, the row stays.
  using MessageHandler = std::function<void(const ReceivedMessageRecord&)>;
  using NotificationHandler = std::function<void(const NotificationRecord&)>;

  // `queues` is read only when the incoming queue is on (and must then be given).
  bool ReceiveNextMessage(CVelumoServerConnection& server, IClientQueues* queues, int32_t handset,
                          bool incomingQueueOn, ReceivedMessageRecord& record,
                          const MessageHandler& handle = {});
  // Without the incoming queue there are no notifications: false at once.
  bool ReceiveNextNotification(IClientQueues* queues, int32_t handset, int32_t sourceType,
                               bool incomingQueueOn, NotificationRecord& record,
                               const NotificationHandler& handle = {});
};
