// A stand-in for the engine on the private bus, for tests of the engine's clients: while alive it
// owns the server's bus name and serves, at the engine's object path and contract, objects that
// `make` returns (one per client).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/client/SMSEngineContract.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/ExportedObject.h"
#include "tools/testbus/LoopThread.h"

namespace engine::testing {

// A stand-in's script (a struct with a `lock`) held under its lock while the view lives: as a
// temporary, for the expression that uses it (`engine.Script()->status = esStopped;`).
template <class Script>
class LockedScript {
 public:
  explicit LockedScript(Script& script) : m_guard(script.lock), m_script(&script) {}
  Script* operator->() const { return m_script; }

 private:
  std::unique_lock<std::mutex> m_guard;
  Script* m_script;
};

class EngineStandIn {
 public:
  using Make = std::function<std::shared_ptr<platform::ipc::ServedObject>()>;

  explicit EngineStandIn(Make make) {
    m_loop.Run([this, make = std::move(make)] {
      ASSERT_TRUE(platform::ipc::Connection::OpenSystemBus(m_connection).Ok());
      ASSERT_TRUE(m_connection->RequestName(engine::kServerBusName).Ok());
      std::shared_ptr<const platform::ipc::Contract> contract;
      ASSERT_TRUE(platform::ipc::Contract::Parse(engine::SMSEngineContractXml(),
                                                 engine::kSMSEngineInterface, contract)
                      .Ok());
      m_object = std::make_unique<platform::ipc::ExportedObject>(
          m_connection, engine::kSMSEngineObjectPath, contract,
          [make](const platform::ipc::CallContext&) { return make(); });
      ASSERT_TRUE(m_object->Register().Ok());
    });
  }
  ~EngineStandIn() {
    m_loop.Run([this] {
      m_object.reset();
      if (m_connection) (void)m_connection->ReleaseName(engine::kServerBusName);
      m_connection.reset();
    });
  }
  EngineStandIn(const EngineStandIn&) = delete;
  EngineStandIn& operator=(const EngineStandIn&) = delete;

 private:
  tools::testbus::LoopThread m_loop;
  std::shared_ptr<platform::ipc::Connection> m_connection;
  std::unique_ptr<platform::ipc::ExportedObject> m_object;
};

}  // namespace engine::testing
