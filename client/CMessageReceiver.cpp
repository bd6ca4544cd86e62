/*
 * Fetches one message or notification per call, turns it into a record and passes it to an
 * optional handler. With the queue on, building and handling run inside a callback, before the
 * queue call returns; the engine's reply is fetched first and built afterwards. Messages from both
 * roads, and the one inside a notification, go through BuildMessage, so payloads are split the
 * same way. No state is kept between calls, and waiting or retrying is left to the caller.
 */
#include "client/CMessageReceiver.h"

#include "client/CVelumoServerConnection.h"
#include "client/ClientQueues.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/payload/MessagePayload.h"

namespace {

// The fields of a received message; the payload text is taken apart into user data, header
// and coding scheme.
ReceivedMessageRecord BuildMessage(const std::string& phoneNumber, const std::string& payload,
                                   int32_t handset, int32_t type, const std::string& timeStamp,
                                   const CMessageEndpoint& destination) {
  ReceivedMessageRecord record;
  record.PhoneNumber = phoneNumber;
  record.Handset = handset;
  record.MessageType = type;
  record.TimeStamp = timeStamp;
  record.Destination = destination;
  // ParseMessageData fills an int32_t while the record's field is one byte, hence the local and
  // the cast.
  int32_t codingScheme = 0;
  ParseMessageData(payload, record.UserData, record.UserDataHeader, codingScheme);
  record.DataCodingScheme = static_cast<uint8_t>(codingScheme);
  return record;
}

}  // namespace

bool CMessageReceiver::ReceiveNextMessage(CVelumoServerConnection& server, IClientQueues* queues,
                                          int32_t handset, bool incomingQueueOn,
                                          ReceivedMessageRecord& record,
                                          const MessageHandler& handle) {
  if (incomingQueueOn) {
    ReceivedMessageRecord built;
    const bool mine = queues->GetNextMessage(handset, [&](const ClientIncomingRow& row) {
      built = BuildMessage(row.phoneNumber, row.data, row.handset, row.type, row.timeStamp,
                           CMessageEndpoint(row.destType, row.destId, row.destName));
      if (handle) handle(built);
    });
    // The caller's record changes only on true; a callback that ran is not enough, since the fetch
    // can still answer false.
    if (mine) record = std::move(built);
    return mine;
  }
  // An engine that is not running counts as "nothing yet", so a polling caller keeps trying; the
  // error below needs a running status without a proxy.
  if (server.GetStatus() != esRunning) return false;
  std::shared_ptr<engine::SMSEngineProxy> engine = server.GetServer();
  if (!engine) {
    ThrowCOMError(E_FAIL, "Cannot receive non-queued message (Velumo Engine not running)");
  }
  engine::SMSEngineProxy::ReceivedMessage message;
  const auto status = engine->GetMessage(handset, message);
  if (!status.Ok()) ThrowCOMError(status.hr, status.description);
  // An empty text is how the engine reports that no message was waiting, so it must not reach the
  // handler.
  if (message.message.empty()) return false;
  record = BuildMessage(message.phoneNumber, message.message, message.handset, message.messageType,
                        message.timeStamp, CMessageEndpoint());
  // The engine has handed the message over: it is no longer in its mailbox.
  if (handle) handle(record);
  return true;
}

bool CMessageReceiver::ReceiveNextNotification(IClientQueues* queues, int32_t handset,
                                               int32_t sourceType, bool incomingQueueOn,
                                               NotificationRecord& record,
                                               const NotificationHandler& handle) {
  if (!incomingQueueOn) return false;
  NotificationRecord built;
  const bool mine =
      queues->GetNextNotification(handset, sourceType, [&](const ClientNotificationRow& row) {
        built.Type = row.type;
        built.MessageId = row.originalId;
        built.ErrorCode = row.errorCode;
        built.Status = row.jobStatus;
        built.Source = CMessageEndpoint(row.sourceType, row.sourceId, row.sourceName);
        // The inner message takes messageType, not the notification's own type, and an empty
        // destination, because the row's endpoint is already in Source.
        built.Message = BuildMessage(row.phoneNumber, row.data, row.handset, row.messageType,
                                     row.timeStamp, CMessageEndpoint());
        if (handle) handle(built);
      });
  if (mine) record = std::move(built);
  return mine;
}
