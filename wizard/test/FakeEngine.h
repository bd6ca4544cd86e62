// A stand-in engine on the private bus for the wizard's page tests: it owns the server's bus
// name and answers from a script the test changes while the wizard asks (Start and Stop change
// the state, the purge empties the outgoing count); calls other than the status queries are
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/client/testing/EngineStandIn.h"
#include "platform/ipc/ExportedObject.h"

namespace wizard_testing {

using platform::ipc::Args;
using platform::ipc::MethodReply;

// The engine's answers, changed by the test while the wizard asks.
struct EngineScript {
  std::mutex lock;
  EnumEngineStatus status = esRunning;
  EnumHandsetStatus handset = hsConnected;
  int32_t outgoing = 0;
  std::vector<std::string> calls;
  // The next GetStatus answers this late (once); `statusHeld` tells that it is being held.
  int statusDelayMs = 0;
  bool statusHeld = false;
  // Calls refused with these answers (recorded all the same).
  std::map<std::string, platform::ipc::Status> refusals;
};

class ScriptedEngine : public platform::ipc::ServedObject {
 public:
  explicit ScriptedEngine(std::shared_ptr<EngineScript> s) : m_s(std::move(s)) {}
  MethodReply Invoke(const platform::ipc::CallContext&, const std::string& method,
                     const Args& in) override {
    if (method == "GetStatus") HoldStatus();
    std::lock_guard<std::mutex> guard(m_s->lock);
    if (method == "GetStatus") return MethodReply::Success({static_cast<int32_t>(m_s->status)});
    if (method == "GetHandsetStatus")
      return MethodReply::Success({static_cast<int32_t>(m_s->handset)});
    if (method == "GetHandsetStatusMessage") {
      return MethodReply::Success(
          {"Handset " + std::to_string(std::get<int32_t>(in[0])) + " ready"});
    }
    if (method == "NumberOfQueuedOutgoingMsgs") return MethodReply::Success({m_s->outgoing});
    if (method == "NumberOfQueuedIncomingMsgs") return MethodReply::Success({int32_t{0}});
    m_s->calls.push_back(method);
    if (const auto refusal = m_s->refusals.find(method); refusal != m_s->refusals.end())
      return MethodReply::Failure(refusal->second.hr, refusal->second.description);
    if (method == "Start") m_s->status = esRunning;
    if (method == "Stop") m_s->status = esStopped;
    if (method == "PurgeOutgoungMsgQueue") m_s->outgoing = 0;
    return MethodReply::Success({});
  }

 private:
  void HoldStatus() {
    int delay = 0;
    {
      std::lock_guard<std::mutex> guard(m_s->lock);
      delay = std::exchange(m_s->statusDelayMs, 0);
      m_s->statusHeld = delay > 0;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }

  std::shared_ptr<EngineScript> m_s;
};

class FakeEngine {
 public:
  std::vector<std::string> Calls() { return Script()->calls; }
  // The script under its lock; the test changes and reads it only through this.
  engine::testing::LockedScript<EngineScript> Script() {
    return engine::testing::LockedScript<EngineScript>(*script);
  }
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();

 private:
  engine::testing::EngineStandIn m_standIn{
      [s = script] { return std::make_shared<ScriptedEngine>(s); }};
};

}  // namespace wizard_testing
