#pragma once
// One fetch of a received message or a notification, by the road the configuration chose: the
// queue tables (incoming queue on) or the engine. Shared by the client core and the listener.
// The record is built before the row is deleted (or, from the engine, after the engine handed
// the message over); it is the caller's only when the fetch answers true.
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
  // Called with the built record before the row is deleted; when it throws, the row stays.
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
