/*
 * Carries a script's message from the calling thread to the engine's main thread, waits for the
 * result and throws a refusal on the calling thread.
 */
#include "engine/scripts/EngineActionSender.h"

#include <memory>

#include "engine/CSMSEngine.h"
#include "engine/MainThreadCall.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ErrorInfo.h"

EngineActionSender::EngineActionSender(CSMSEngine& engine, MainThreadCall& mainThread,
                                       uint32_t timeoutMs, std::function<bool()> abandon)
    : m_engine(engine),
      m_mainThread(mainThread),
      m_timeoutMs(timeoutMs),
      m_abandon(std::move(abandon)) {}

void EngineActionSender::SendMessage(int32_t handset, const std::string& to,
                                     const std::string& text) {
  struct Outcome {
    HRESULT hr = S_OK;
    std::string description;
  };
  // Shared with the lambda, which also copies the texts, so a call that runs after the wait was
  // given up still writes to live memory.
  auto outcome = std::make_shared<Outcome>();
  CSMSEngine* engine = &m_engine;
  const bool answered = m_mainThread.Run(
      [engine, outcome, handset, to, text] {
        int32_t id = 0;
        outcome->hr = engine->SendMessage(to, text, mtTextMessage, handset, &id);
        if (FAILED(outcome->hr)) {
          auto info = platform::com::TakeErrorInfo();
          if (info) outcome->description = info->description;
        }
      },
      m_timeoutMs, m_abandon);
  // Checked first, since without an answer the outcome may still be unwritten.
  if (!answered) ThrowCOMError(E_FAIL, "The engine did not take the script's message");
  if (FAILED(outcome->hr)) ThrowCOMError(outcome->hr, outcome->description);
}
