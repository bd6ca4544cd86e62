#pragma once
// Serves a CSMSEngine on the bus with the contract com.korrinth.Velumo.SMSEngine. Every client
// gets the same engine (a singleton, as the engine's class factory is). The adaptor checks the
// caller: the methods marked administrative in Methods() (Start, Stop, the two purges,
// RefreshConfiguration and the set and delete of configuration parameters) are refused with
// E_ACCESSDENIED, before the engine is called, to callers that are not administrators; every
// other method to callers that are not users (platform/ipc/CallerRights.h), with a text that
// names the group to join. The broker serves configuration reads to everyone else. A failed
// HRESULT goes back with the engine's error text; a method the table lacks answers E_NOTIMPL.
//
// Threads: calls arrive on the main thread's message loop, one at a time.

#include <memory>
#include <span>
#include <string>

#include "engine/client/SMSEngineContract.h"
#include "platform/ipc/ExportedObject.h"

class CSMSEngine;

namespace engine {

// One method of the contract: its name, whether only administrators may call it (otherwise
// users may), and the call of the engine that answers it (`administrator`: whether the caller
// is one).
struct EngineMethod {
  const char* name;
  bool administrative;
  platform::ipc::MethodReply (*call)(CSMSEngine& engine, const platform::ipc::Args& in,
                                     bool administrator);
};

class SMSEngineAdaptor : public platform::ipc::ServedObject {
 public:
  explicit SMSEngineAdaptor(std::shared_ptr<CSMSEngine> engine)
      : m_owner(std::move(engine)), m_engine(*m_owner) {}

  platform::ipc::MethodReply Invoke(const platform::ipc::CallContext& caller,
                                    const std::string& method,
                                    const platform::ipc::Args& in) override;

  // The contract's methods in its order: the one table that both dispatch and the caller check
  // read.
  static std::span<const EngineMethod> Methods();

 private:
  std::shared_ptr<CSMSEngine> m_owner;
  CSMSEngine& m_engine;
};

}  // namespace engine
