#include "clientapi/RecordObjects.h"

#include <new>

#include "foundation/errors/ErrorReporting.h"

namespace velumo::detail {

namespace {

template <class T>
std::shared_ptr<T> Create(const char* failure) {
  try {
    return std::make_shared<T>();
  } catch (const std::bad_alloc&) {
    ThrowCOMError(E_OUTOFMEMORY, failure);
  }
}

}  // namespace

std::shared_ptr<SMSMessage> CreateSMSMessageObject(const ReceivedMessageRecord& record) {
  auto message = Create<SMSMessage>("Could not create SMSMessage object");
  message->put_PhoneNumber(record.PhoneNumber);
  message->put_Message(record.UserData);
  message->put_Handset(record.Handset);
  message->put_MessageType(record.MessageType);
  message->put_UserDataHeader(record.UserDataHeader);
  message->put_DataCodingScheme(record.DataCodingScheme);
  message->put_TimeStamp(record.TimeStamp);
  message->put_DestinationType(record.Destination.GetType());
  message->put_DestinationId(record.Destination.GetId());
  message->put_DestinationName(record.Destination.GetName());
  return message;
}

std::shared_ptr<SMSNotification> CreateSMSNotificationObject(const NotificationRecord& record) {
  auto message = CreateSMSMessageObject(record.Message);
  auto notification = Create<SMSNotification>("Could not create SMSNotification object");
  notification->put_Type(record.Type);
  notification->put_MessageId(record.MessageId);
  notification->put_ErrorCode(record.ErrorCode);
  notification->put_Status(record.Status);
  notification->put_SourceId(record.Source.GetId());
  notification->put_SourceName(record.Source.GetName());
  notification->put_Message(std::move(message));
  return notification;
}

}  // namespace velumo::detail
