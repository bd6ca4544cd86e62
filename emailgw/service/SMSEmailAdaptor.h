#pragma once
// Serves the one CSMSEmail on the bus with the contract com.korrinth.Velumo.SMSEmail. The
// status texts serve users (root, the service user, the groups velumo and velumoadm), others get
// E_ACCESSDENIED with a text that names the group to join; the tests and RefreshConfiguration
// only administrators
// (root and the group velumoadm), others get E_ACCESSDENIED and nothing runs: a test makes
// the gateway connect to a server the caller names, and a refresh acts for everyone.

#include <memory>
#include <string>

#include "emailgw/service/CSMSEmail.h"
#include "platform/ipc/ExportedObject.h"

namespace emailgw {

class SMSEmailAdaptor : public platform::ipc::ServedObject {
 public:
  explicit SMSEmailAdaptor(std::shared_ptr<CSMSEmail> gateway) : m_gateway(std::move(gateway)) {}

  platform::ipc::MethodReply Invoke(const platform::ipc::CallContext& caller,
                                    const std::string& method,
                                    const platform::ipc::Args& in) override;

 private:
  std::shared_ptr<CSMSEmail> m_gateway;
};

}  // namespace emailgw
