/*
 * Keeps one notification's values as raw member fields behind getters and setters. The message and
 * the source strings are mostly accessed inside ComMethod, which attaches the given method name to
 * an error raised there; plain integers are read and written directly. The enumerated values are
 * stored as integers and cast when read.
 */
#include "velumo/SMSNotification.h"

#include "clientapi/ComMethod.h"

namespace velumo {

using detail::ComMethod;
using detail::kSMSNotificationClass;

SMSNotification::SMSNotification() { detail::ObjectCreated(); }
SMSNotification::~SMSNotification() { detail::ObjectDestroyed(); }

// put_Type stores the number as given, and the conversion to the enumeration happens here, without
// a range check.
NotificationTypes SMSNotification::get_Type() const {
  return static_cast<NotificationTypes>(m_nType);
}
void SMSNotification::put_Type(int32_t value) { m_nType = value; }
int32_t SMSNotification::get_MessageId() const { return m_nMessageId; }
void SMSNotification::put_MessageId(int32_t value) { m_nMessageId = value; }
int32_t SMSNotification::get_ErrorCode() const { return m_nErrorCode; }
void SMSNotification::put_ErrorCode(int32_t value) { m_nErrorCode = value; }

std::shared_ptr<SMSMessage> SMSNotification::get_Message() const {
  // The caller gets a shared reference, which is empty until a message has been put.
  return ComMethod("CSMSNotification::get_Message", kSMSNotificationClass,
                   [&] { return m_pMessage; });
}
void SMSNotification::put_Message(std::shared_ptr<SMSMessage> value) {
  // The parameter is already the caller's copy, so moving it leaves the notification holding one
  // reference; a previously held message is released.
  ComMethod("CSMSNotification::put_Message", kSMSNotificationClass,
            [&] { m_pMessage = std::move(value); });
}

EnumJobStatus SMSNotification::get_Status() const { return static_cast<EnumJobStatus>(m_nStatus); }
void SMSNotification::put_Status(int32_t value) { m_nStatus = value; }

std::string SMSNotification::get_SourceId() const {
  return ComMethod("CSMSNotification::get_SourceId", kSMSNotificationClass,
                   [&] { return m_sSourceId; });
}
void SMSNotification::put_SourceId(const std::string& value) {
  ComMethod("CSMSNotification::put_SourceId", kSMSNotificationClass, [&] { m_sSourceId = value; });
}
std::string SMSNotification::get_SourceName() const { return m_sSourceName; }
void SMSNotification::put_SourceName(const std::string& value) {
  ComMethod("CSMSNotification::put_SourceName", kSMSNotificationClass,
            [&] { m_sSourceName = value; });
}

}  // namespace velumo
