#pragma once
// The action sender of VelumoServer: a script's SendMessage action becomes a call of the
// engine's own SendMessage (a text message), made on the engine's main thread as every call of
// the engine is, so it takes the road of any application's message (direct or queued).
// Failures: the engine's refusal is thrown as a COM error with its HRESULT and description;
// no answer within the time, or the worker's stop, throws E_FAIL "The engine did not take the
// script's message".

#include <cstdint>
#include <functional>
#include <string>

#include "engine/scripts/IScriptActionSender.h"

class CSMSEngine;
class MainThreadCall;

class EngineActionSender : public IScriptActionSender {
 public:
  // abandon: asked while waiting for the main thread; true gives the call up.
  EngineActionSender(CSMSEngine& engine, MainThreadCall& mainThread, uint32_t timeoutMs,
                     std::function<bool()> abandon = {});
  void SendMessage(int32_t handset, const std::string& to, const std::string& text) override;

 private:
  CSMSEngine& m_engine;
  MainThreadCall& m_mainThread;
  uint32_t m_timeoutMs;
  std::function<bool()> m_abandon;
};
