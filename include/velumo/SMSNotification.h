#pragma once
// SMSNotification: what became of a sent message (sent, not sent, delivered, not delivered),
// as a property bag. Message is the message it is about (phone number, text, type), shared:
// null until one is written. Texts are UTF-8.
//
// Failures leave as platform::com::ComError. Thread rules: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <string>

#include "velumo/SMSMessage.h"

namespace velumo {

class ISMSNotification {
 public:
  virtual ~ISMSNotification() = default;
  virtual NotificationTypes get_Type() const = 0;
  virtual void put_Type(int32_t value) = 0;
  virtual int32_t get_MessageId() const = 0;
  virtual void put_MessageId(int32_t value) = 0;
  virtual int32_t get_ErrorCode() const = 0;
  virtual void put_ErrorCode(int32_t value) = 0;
  virtual std::shared_ptr<SMSMessage> get_Message() const = 0;
  virtual void put_Message(std::shared_ptr<SMSMessage> value) = 0;
  virtual EnumJobStatus get_Status() const = 0;
  virtual void put_Status(int32_t value) = 0;
};

class ISMSNotification2 {
 public:
  virtual ~ISMSNotification2() = default;
  virtual std::string get_SourceId() const = 0;
  virtual void put_SourceId(const std::string& value) = 0;
  virtual std::string get_SourceName() const = 0;
  virtual void put_SourceName(const std::string& value) = 0;
};

class SMSNotification final : public ISMSNotification, public ISMSNotification2 {
 public:
  SMSNotification();
  ~SMSNotification() override;
  SMSNotification(const SMSNotification&) = delete;
  SMSNotification& operator=(const SMSNotification&) = delete;

  NotificationTypes get_Type() const override;
  void put_Type(int32_t value) override;
  int32_t get_MessageId() const override;
  void put_MessageId(int32_t value) override;
  int32_t get_ErrorCode() const override;
  void put_ErrorCode(int32_t value) override;
  std::shared_ptr<SMSMessage> get_Message() const override;
  void put_Message(std::shared_ptr<SMSMessage> value) override;
  EnumJobStatus get_Status() const override;
  void put_Status(int32_t value) override;

  std::string get_SourceId() const override;
  void put_SourceId(const std::string& value) override;
  std::string get_SourceName() const override;
  void put_SourceName(const std::string& value) override;

 private:
  int32_t m_nType = 0;
  int32_t m_nMessageId = 0;
  int32_t m_nErrorCode = 0;
  std::shared_ptr<SMSMessage> m_pMessage;
  int32_t m_nStatus = 0;
  int32_t m_nSourceType = 0;
  std::string m_sSourceId;
  std::string m_sSourceName;
};

}  // namespace velumo
