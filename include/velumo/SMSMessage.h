#pragma once
// SMSMessage: one received message as a property bag. Every property can be read and written;
// nothing is sent or stored when one changes. Texts are UTF-8.
//
// Message and UserData share one stored text. When MessageType is mtUnicodeMessage, reading
// Message decodes the stored text from its Unicode form (four hex digits per UTF-16 unit);
// text that is not whole groups of four hex digits is refused with E_INVALIDARG. UserData
// always answers the stored text.
//
// Failures leave as platform::com::ComError (HRESULT and description). Thread rules: one thread
// at a time per object.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/ComError.h"
#include "velumo/Types.h"

namespace velumo {

class ISMSMessage {
 public:
  virtual ~ISMSMessage() = default;
  virtual std::string get_PhoneNumber() const = 0;
  virtual void put_PhoneNumber(const std::string& value) = 0;
  virtual std::string get_Message() const = 0;
  virtual void put_Message(const std::string& value) = 0;
  virtual int32_t get_Handset() const = 0;
  virtual void put_Handset(int32_t value) = 0;
  virtual MessageTypes get_MessageType() const = 0;
  virtual void put_MessageType(int32_t value) = 0;
  virtual std::string get_UserData() const = 0;
  virtual void put_UserData(const std::string& value) = 0;
  virtual std::string get_UserDataHeader() const = 0;
  virtual void put_UserDataHeader(const std::string& value) = 0;
  virtual int32_t get_DataCodingScheme() const = 0;
  virtual void put_DataCodingScheme(int32_t value) = 0;
  virtual std::string get_TimeStamp() const = 0;
  virtual void put_TimeStamp(const std::string& value) = 0;
};

class ISMSMessage2 {
 public:
  virtual ~ISMSMessage2() = default;
  virtual int32_t get_DestinationType() const = 0;
  virtual void put_DestinationType(int32_t value) = 0;
  virtual std::string get_DestinationId() const = 0;
  virtual void put_DestinationId(const std::string& value) = 0;
  virtual std::string get_DestinationName() const = 0;
  virtual void put_DestinationName(const std::string& value) = 0;
};

class SMSMessage final : public ISMSMessage, public ISMSMessage2 {
 public:
  SMSMessage();
  ~SMSMessage() override;
  SMSMessage(const SMSMessage&) = delete;
  SMSMessage& operator=(const SMSMessage&) = delete;

  std::string get_PhoneNumber() const override;
  void put_PhoneNumber(const std::string& value) override;
  std::string get_Message() const override;
  void put_Message(const std::string& value) override;
  int32_t get_Handset() const override;
  void put_Handset(int32_t value) override;
  MessageTypes get_MessageType() const override;
  void put_MessageType(int32_t value) override;
  std::string get_UserData() const override;
  void put_UserData(const std::string& value) override;
  std::string get_UserDataHeader() const override;
  void put_UserDataHeader(const std::string& value) override;
  int32_t get_DataCodingScheme() const override;
  void put_DataCodingScheme(int32_t value) override;
  std::string get_TimeStamp() const override;
  void put_TimeStamp(const std::string& value) override;

  int32_t get_DestinationType() const override;
  void put_DestinationType(int32_t value) override;
  std::string get_DestinationId() const override;
  void put_DestinationId(const std::string& value) override;
  std::string get_DestinationName() const override;
  void put_DestinationName(const std::string& value) override;

 private:
  std::string m_sPhoneNumber;
  std::string m_sMessage;
  int32_t m_nHandset = 0;
  std::string m_sUserDataHeader;
  int32_t m_nMessageType = 0;
  int32_t m_nDataCodingScheme = 0;
  std::string m_sTimeStamp;
  int32_t m_nDestinationType = 0;
  std::string m_sDestinationId;
  std::string m_sDestinationName;
};

}  // namespace velumo
