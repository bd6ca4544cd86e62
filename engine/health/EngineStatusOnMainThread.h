#pragma once
// The engine's GetStatus and GetErrorMessage for the health monitor's thread: each call runs on
// the engine's main thread (MainThreadCall) and waits for it. A call that is not answered
// within the time, or that `abandon` gives up, fails with E_FAIL.

#include <cstdint>
#include <functional>

#include "engine/health/IEngineStatus.h"

class CSMSEngine;
class MainThreadCall;

class EngineStatusOnMainThread : public IEngineStatus {
 public:
  EngineStatusOnMainThread(CSMSEngine& engine, MainThreadCall& mainThread, uint32_t timeoutMs,
                           std::function<bool()> abandon);
  HRESULT GetStatus(EnumEngineStatus* status) override;
  HRESULT GetErrorMessage(std::string* message) override;

 private:
  CSMSEngine& m_engine;
  MainThreadCall& m_mainThread;
  uint32_t m_timeoutMs;
  std::function<bool()> m_abandon;
};
