#pragma once
// The records of messages that a transport lists from a device: a received text message or a
// delivery report, both kinds of CSMSMessage. The handset tells them apart by dynamic type
// (dynamic_cast), reads them, and hands each back to the transport to delete it from the device.
// A record belongs to the worker thread that listed it; it is never shared between threads.

#include <cstdint>
#include <string>

class CSMSMessage {
 public:
  CSMSMessage(int index, std::string timeStamp)
      : m_index(index), m_timeStamp(std::move(timeStamp)) {}
  virtual ~CSMSMessage() = default;

  // The storage index on the device, used to delete the message.
  int GetIndex() const { return m_index; }
  // The service-centre time stamp as the driver decoded it.
  const std::string& GetTimeStamp() const { return m_timeStamp; }

 private:
  int m_index;
  std::string m_timeStamp;
};

// A received message. User data is the decoded text for 7-bit messages and hexadecimal text (two
// digits per octet) for Unicode and data messages; the header is hexadecimal, empty when absent.
class CSMSTextMessage : public CSMSMessage {
 public:
  CSMSTextMessage(int index, std::string phoneNumber, int status, std::string userData,
                  std::string userDataHeader, int messageType, uint8_t dataCodingScheme,
                  std::string timeStamp)
      : CSMSMessage(index, std::move(timeStamp)),
        m_phoneNumber(std::move(phoneNumber)),
        m_status(status),
        m_userData(std::move(userData)),
        m_userDataHeader(std::move(userDataHeader)),
        m_messageType(messageType),
        m_dataCodingScheme(dataCodingScheme) {}

  const std::string& GetPhoneNumber() const { return m_phoneNumber; }
  // Storage status: 0 received unread, 1 received read, 2 stored unsent, 3 stored sent.
  int GetStatus() const { return m_status; }
  const std::string& GetUserData() const { return m_userData; }
  const std::string& GetUserDataHeader() const { return m_userDataHeader; }
  // MessageTypes: 1 text, 2 Unicode, 3 data.
  int GetMessageType() const { return m_messageType; }
  uint8_t GetDataCodingScheme() const { return m_dataCodingScheme; }
  void SetUserData(std::string userData) { m_userData = std::move(userData); }

 private:
  std::string m_phoneNumber;
  int m_status;
  std::string m_userData;
  std::string m_userDataHeader;
  int m_messageType;
  uint8_t m_dataCodingScheme;
};

// A status report. Status is the TP-Status octet: 0 delivered, 0x20 still trying, anything else a
// failed delivery.
class CDeliveryReport : public CSMSMessage {
 public:
  CDeliveryReport(int index, int messageReference, int status, std::string timeStamp)
      : CSMSMessage(index, std::move(timeStamp)),
        m_messageReference(messageReference),
        m_status(status) {}

  int GetMessageReference() const { return m_messageReference; }
  int GetStatus() const { return m_status; }

 private:
  int m_messageReference;
  int m_status;
};
