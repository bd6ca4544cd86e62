#include "engine/health/EngineStatusOnMainThread.h"

#include <memory>

#include "engine/CSMSEngine.h"
#include "engine/MainThreadCall.h"

EngineStatusOnMainThread::EngineStatusOnMainThread(CSMSEngine& engine, MainThreadCall& mainThread,
                                                   uint32_t timeoutMs,
                                                   std::function<bool()> abandon)
    : m_engine(engine),
      m_mainThread(mainThread),
      m_timeoutMs(timeoutMs),
      m_abandon(std::move(abandon)) {}

HRESULT EngineStatusOnMainThread::GetStatus(EnumEngineStatus* status) {
  struct Answer {
    HRESULT hr = E_FAIL;
    EnumEngineStatus status = esUninitialised;
  };
  auto answer = std::make_shared<Answer>();
  CSMSEngine* engine = &m_engine;
  try {
    if (!m_mainThread.Run([engine, answer] { answer->hr = engine->GetStatus(&answer->status); },
                          m_timeoutMs, m_abandon)) {
      return E_FAIL;
    }
  } catch (...) {
    return E_FAIL;
  }
  if (SUCCEEDED(answer->hr) && status) *status = answer->status;
  return answer->hr;
}

HRESULT EngineStatusOnMainThread::GetErrorMessage(std::string* message) {
  struct Answer {
    HRESULT hr = E_FAIL;
    std::string text;
  };
  auto answer = std::make_shared<Answer>();
  CSMSEngine* engine = &m_engine;
  try {
    if (!m_mainThread.Run([engine, answer] { answer->hr = engine->GetErrorMessage(&answer->text); },
                          m_timeoutMs, m_abandon)) {
      return E_FAIL;
    }
  } catch (...) {
    return E_FAIL;
  }
  if (SUCCEEDED(answer->hr) && message) *message = answer->text;
  return answer->hr;
}
