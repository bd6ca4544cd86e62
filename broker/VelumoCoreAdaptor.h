#pragma once
// Serves one client's CVelumoCore on the bus with the contract com.korrinth.Velumo.VelumoCore:
// turns the bus arguments into the method's, and its HRESULT and error text into the reply.
// The caller check itself is CVelumoCore's (by the uid from the bus).

#include <string>

#include "broker/CVelumoCore.h"
#include "platform/ipc/ExportedObject.h"

namespace broker {

class VelumoCoreAdaptor : public platform::ipc::ServedObject {
 public:
  explicit VelumoCoreAdaptor(uint32_t callerUid) : m_core(callerUid) {}

  platform::ipc::MethodReply Invoke(const platform::ipc::CallContext& caller,
                                    const std::string& method,
                                    const platform::ipc::Args& in) override;

 private:
  CVelumoCore m_core;
};

}  // namespace broker
