#include "velumo/SMSMessage.h"

#include "clientapi/ComMethod.h"
#include "clientapi/UnicodeText.h"

namespace velumo {

using detail::ComMethod;
using detail::kSMSMessage2Class;
using detail::kSMSMessageClass;

SMSMessage::SMSMessage() { detail::ObjectCreated(); }
SMSMessage::~SMSMessage() { detail::ObjectDestroyed(); }

std::string SMSMessage::get_PhoneNumber() const {
  return ComMethod("CSMSMessage::get_PhoneNumber", kSMSMessageClass,
                   [&] { return m_sPhoneNumber; });
}
void SMSMessage::put_PhoneNumber(const std::string& value) {
  ComMethod("CSMSMessage::put_PhoneNumber", kSMSMessageClass, [&] { m_sPhoneNumber = value; });
}

std::string SMSMessage::get_Message() const {
  return ComMethod("CSMSMessage::get_Message", kSMSMessageClass, [&] {
    return m_nMessageType == mtUnicodeMessage ? detail::DecodeUnicodeForm(m_sMessage) : m_sMessage;
  });
}
void SMSMessage::put_Message(const std::string& value) {
  ComMethod("CSMSMessage::put_Message", kSMSMessageClass, [&] { m_sMessage = value; });
}

int32_t SMSMessage::get_Handset() const { return m_nHandset; }
void SMSMessage::put_Handset(int32_t value) { m_nHandset = value; }
MessageTypes SMSMessage::get_MessageType() const {
  return static_cast<MessageTypes>(m_nMessageType);
}
void SMSMessage::put_MessageType(int32_t value) { m_nMessageType = value; }

std::string SMSMessage::get_UserData() const { return m_sMessage; }
void SMSMessage::put_UserData(const std::string& value) {
  ComMethod("CSMSMessage::put_UserDataHeader", kSMSMessageClass, [&] { m_sMessage = value; });
}
std::string SMSMessage::get_UserDataHeader() const { return m_sUserDataHeader; }
void SMSMessage::put_UserDataHeader(const std::string& value) {
  ComMethod("CSMSMessage::put_UserDataHeader", kSMSMessageClass,
            [&] { m_sUserDataHeader = value; });
}

int32_t SMSMessage::get_DataCodingScheme() const { return m_nDataCodingScheme; }
void SMSMessage::put_DataCodingScheme(int32_t value) { m_nDataCodingScheme = value; }
std::string SMSMessage::get_TimeStamp() const { return m_sTimeStamp; }
void SMSMessage::put_TimeStamp(const std::string& value) {
  ComMethod("CSMSMessage::put_TimeStamp", kSMSMessageClass, [&] { m_sTimeStamp = value; });
}

int32_t SMSMessage::get_DestinationType() const { return m_nDestinationType; }
void SMSMessage::put_DestinationType(int32_t value) { m_nDestinationType = value; }
std::string SMSMessage::get_DestinationId() const { return m_sDestinationId; }
void SMSMessage::put_DestinationId(const std::string& value) {
  ComMethod("CSMSMessage::put_DestinationId", kSMSMessage2Class, [&] { m_sDestinationId = value; });
}
std::string SMSMessage::get_DestinationName() const { return m_sDestinationName; }
void SMSMessage::put_DestinationName(const std::string& value) {
  ComMethod("CSMSMessage::put_DestinationName", kSMSMessage2Class,
            [&] { m_sDestinationName = value; });
}

}  // namespace velumo
