#include "engine/health/EngineStatusOnMainThread.h"

#include <memory>

#include "engine/CSMSEngine.h"
#include "engine/MainThreadCall.h"

namespace {

// Runs `ask(engine, value)` on the main thread and waits for it; the value is copied to `out`
// when the engine's answer succeeded. The answer is shared: the work may run after the wait
// gave up.
template <class Value, class Ask>
HRESULT AskOnMainThread(MainThreadCall& mainThread, uint32_t timeoutMs,
                        const std::function<bool()>& abandon, CSMSEngine& engine, Ask ask,
                        Value* out) {
  struct Answer {
    HRESULT hr = E_FAIL;
    Value value{};
  };
  auto answer = std::make_shared<Answer>();
  CSMSEngine* target = &engine;
  try {
    if (!mainThread.Run([target, answer, ask] { answer->hr = ask(*target, &answer->value); },
                        timeoutMs, abandon)) {
      return E_FAIL;
    }
  } catch (...) {
    return E_FAIL;
  }
  if (SUCCEEDED(answer->hr) && out) *out = answer->value;
  return answer->hr;
}

}  // namespace

EngineStatusOnMainThread::EngineStatusOnMainThread(CSMSEngine& engine, MainThreadCall& mainThread,
                                                   uint32_t timeoutMs,
                                                   std::function<bool()> abandon)
    : m_engine(engine),
      m_mainThread(mainThread),
      m_timeoutMs(timeoutMs),
      m_abandon(std::move(abandon)) {}

HRESULT EngineStatusOnMainThread::GetStatus(EnumEngineStatus* status) {
  return AskOnMainThread(
      m_mainThread, m_timeoutMs, m_abandon, m_engine,
      [](CSMSEngine& engine, EnumEngineStatus* value) { return engine.GetStatus(value); }, status);
}

HRESULT EngineStatusOnMainThread::GetErrorMessage(std::string* message) {
  return AskOnMainThread(
      m_mainThread, m_timeoutMs, m_abandon, m_engine,
      [](CSMSEngine& engine, std::string* value) { return engine.GetErrorMessage(value); },
      message);
}
