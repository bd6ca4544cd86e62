#pragma once
// One contact record: a phone number and who it stands for (CMessageEndpoint: type, e-mail
// address, display name; empty when only the number is known).

#include <string>

#include "foundation/mailbox/CMessageEndpoint.h"

class CSMSContact {
 public:
  explicit CSMSContact(std::string phoneNumber) : m_sPhoneNumber(std::move(phoneNumber)) {}
  CSMSContact(std::string phoneNumber, CMessageEndpoint endpoint)
      : m_sPhoneNumber(std::move(phoneNumber)), m_endpoint(std::move(endpoint)) {}
  virtual ~CSMSContact() = default;
  CSMSContact(const CSMSContact&) = default;
  CSMSContact& operator=(const CSMSContact&) = default;

  const std::string& GetPhoneNumber() const { return m_sPhoneNumber; }
  const CMessageEndpoint& GetEndpoint() const { return m_endpoint; }

 private:
  std::string m_sPhoneNumber;
  CMessageEndpoint m_endpoint;
};
