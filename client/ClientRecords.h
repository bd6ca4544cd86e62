#pragma once
// What a fetch of the client core hands to its caller: a received message and a notification
// about an outgoing job.

#include <cstdint>
#include <string>

#include "foundation/mailbox/CMessageEndpoint.h"

struct ReceivedMessageRecord {
  std::string PhoneNumber;
  std::string UserData;  // the text, the Unicode hex text, or a data message's user data (hex)
  int32_t Handset = 0;
  std::string UserDataHeader;  // hex; empty when there is none
  int32_t MessageType = 0;     // MessageTypes
  uint8_t DataCodingScheme = 0;
  std::string TimeStamp;  // as the source gave it
  CMessageEndpoint Destination;
};

struct NotificationRecord {
  int32_t Type = -1;  // NotificationTypes
  int32_t MessageId = 0;
  int32_t ErrorCode = 0;
  ReceivedMessageRecord Message;
  int32_t Status = 0;  // EnumJobStatus
  CMessageEndpoint Source;
};
