#pragma once
// The objects handed to applications, built from what a fetch of the client core filled.
// Failures: E_OUTOFMEMORY "Could not create SMSMessage object" / "...SMSNotification object".

#include <memory>

#include "client/ClientRecords.h"
#include "velumo/SMSMessage.h"
#include "velumo/SMSNotification.h"

namespace velumo::detail {

std::shared_ptr<SMSMessage> CreateSMSMessageObject(const ReceivedMessageRecord& record);
std::shared_ptr<SMSNotification> CreateSMSNotificationObject(const NotificationRecord& record);

}  // namespace velumo::detail
