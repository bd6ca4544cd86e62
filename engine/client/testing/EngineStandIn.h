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
#include "tools/testbus/ServedStandIn.h"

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

class EngineStandIn : public tools::testbus::ServedStandIn {
 public:
  explicit EngineStandIn(Make make)
      : ServedStandIn(engine::kServerBusName, engine::kSMSEngineObjectPath,
                      engine::SMSEngineContractXml(), engine::kSMSEngineInterface,
                      std::move(make)) {}
};

}  // namespace engine::testing
