#include "client/CVelumoClientCore.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "client/CBrokerConnection.h"
#include "engine/client/JobArguments.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/payload/MessagePayload.h"
#include "platform/sync/TickCount.h"

namespace {

constexpr const char* kNotRunningSend =
    "Cannot send non-queued message (Velumo Engine not running)";
// The engine's own refusal during the drain of a stop, so that a caller hears the same text
// whether the library or the engine found the engine stopping.
constexpr const char* kStoppingSend = "Engine is stopping: the message was not accepted";
constexpr const char* kNotRunningStatus =
    "Cannot get status non-queued message (Velumo Engine not running)";

// -1 is a wait without limit; other negative values are refused before anything is done.
uint32_t CheckedWait(int32_t waitTimeout) {
  if (waitTimeout < -1) {
    ThrowCOMError(E_INVALIDARG, "Invalid wait time-out " + std::to_string(waitTimeout) +
                                    ": give -1 to wait without limit, or 0 or more milliseconds");
  }
  return static_cast<uint32_t>(waitTimeout);
}

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

[[noreturn]] void ThrowEngineFailure(const platform::ipc::Status& status) {
  ThrowCOMError(status.hr, status.description);
}

// What the engine there is now says of a job of the engine road.
struct JobStatusAnswer {
  enum class Kind {
    Known,
    NotNow,  // no engine that runs or drains, or its server ending or gone during the call
    Never,   // the server there never gave out the id: the one that did has ended
  };
  Kind kind = Kind::Known;
  EnumJobStatus status = jsPending;
  platform::ipc::Status failure;  // why it is not known
};

// Asks the engine of the server that runs, whatever the engine's state: it keeps the jobs it
// took in its mailbox while it runs, drains for a stop, is stopped or starts again.
JobStatusAnswer AskJobStatus(CVelumoServerConnection& server, int32_t id) {
  using Kind = JobStatusAnswer::Kind;
  // A state query first: one that fails drops a proxy whose server has gone.
  (void)server.GetStatus();
  const std::shared_ptr<engine::SMSEngineProxy> engine = server.GetServer();
  if (!engine) {
    return {Kind::NotNow, jsPending, platform::ipc::Status::Failure(E_FAIL, kNotRunningStatus)};
  }
  JobStatusAnswer answer;
  answer.failure = engine->GetSendStatus(id, answer.status);
  if (answer.failure.Ok()) return answer;
  // The mailbox's ids start at its first post's tick count: a later server has not given out
  // an earlier one's.
  if (answer.failure.hr == E_INVALIDARG) {
    answer.kind = Kind::Never;
  } else if (answer.failure.hr == CO_E_SERVER_STOPPING || answer.failure.hr == RPC_E_DISCONNECTED ||
             answer.failure.hr == CO_E_SERVER_EXEC_FAILURE) {
    answer.kind = Kind::NotNow;
  } else {
    ThrowEngineFailure(answer.failure);
  }
  return answer;
}

}  // namespace

CVelumoClientCore::CVelumoClientCore(ClientTimings timings, const std::string& queueModule)
    : m_config(m_errorText), m_timings(timings) {
  CBrokerConnection::Install();
  try {
    m_config.SetProxyModes(true);
    m_config.ReadConfigurationWithFailOverToDirectAccess();
    m_outgoingQueue = m_config.IsOutgoingQueueEnabled();
    m_incomingQueue = m_config.IsIncomingQueueEnabled();
    // A queue needs the database password: a process that cannot decrypt it fails now.
    if (m_outgoingQueue || m_incomingQueue) (void)m_config.GetPassword();
  } catch (const platform::com::ComError& e) {
    WriteToEventLogCOMException(e, "CVelumoClientCore::CVelumoClientCore");
    ThrowCOMError(e.Error(), "Could not read the Velumo configuration: " + e.Description());
  } catch (const std::exception& e) {
    WriteToEventLogSTLException(e, "CVelumoClientCore::CVelumoClientCore");
    ThrowCOMError(E_FAIL, std::string("Could not read the Velumo configuration: ") + e.what());
  }
  if (!m_outgoingQueue && !m_incomingQueue) return;
  try {
    m_queues = OpenClientQueues(&m_config, queueModule);
  } catch (const platform::com::ComError& e) {
    WriteToEventLogCOMException(e, "CVelumoClientCore::CVelumoClientCore");
    throw;
  }
}

CVelumoClientCore::~CVelumoClientCore() = default;

int32_t CVelumoClientCore::SendTextMessage(const std::string& phoneNumber, std::string message,
                                           int32_t waitTimeout, const std::string& sourceId,
                                           const std::string& sourceName) {
  return SubmitMessage(phoneNumber, mtTextMessage, std::move(message), waitTimeout, sourceId,
                       sourceName);
}

int32_t CVelumoClientCore::SendUnicodeMessage(const std::string& phoneNumber, std::string hexText,
                                              int32_t waitTimeout, const std::string& sourceId,
                                              const std::string& sourceName) {
  return SubmitMessage(phoneNumber, mtUnicodeMessage, std::move(hexText), waitTimeout, sourceId,
                       sourceName);
}

int32_t CVelumoClientCore::SendDataMessage(const std::string& phoneNumber, int32_t dataCodingScheme,
                                           const std::string& userData,
                                           const std::string& userDataHeader, int32_t waitTimeout) {
  return SubmitMessage(phoneNumber, mtDataMessage,
                       FormatMessageData(userData, userDataHeader, dataCodingScheme), waitTimeout,
                       "", "");
}

EnumEngineStatus CVelumoClientCore::WaitForEngine(bool startServer) {
  // A server that is being started (the bus asked systemd for it, or a send below) takes the
  // message once its engine runs: waited for, at most a call time-out in all.
  const int bound = m_callTimeoutMs > 0 ? m_callTimeoutMs : kServerStartWaitMs;
  const int poll = static_cast<int>(std::min<uint32_t>(m_timings.pollMs, 250));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
  EnumEngineStatus status = m_server.WaitWhileStarting(bound, poll);
  if (status == esRunning || !startServer || !m_server.StartOnDemand()) return status;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return m_server.WaitWhileStarting(static_cast<int>(std::max<int64_t>(left.count(), 0)), poll);
}

std::shared_ptr<engine::SMSEngineProxy> CVelumoClientCore::RunningEngine(const char* notRunningText,
                                                                         bool startServer,
                                                                         const char* stoppingText) {
  const EnumEngineStatus status = WaitForEngine(startServer);
  // A server draining its workers still sends what it holds, but takes no new message.
  if (status == esStopping && stoppingText) ThrowCOMError(E_FAIL, stoppingText);
  if (status != esRunning) ThrowCOMError(E_FAIL, notRunningText);
  std::shared_ptr<engine::SMSEngineProxy> engine = m_server.GetServer();
  if (!engine) ThrowCOMError(E_FAIL, notRunningText);
  return engine;
}

int32_t CVelumoClientCore::SubmitMessage(const std::string& phoneNumber, int32_t type,
                                         std::string payload, int32_t waitTimeout,
                                         const std::string& sourceId,
                                         const std::string& sourceName) {
  const uint32_t wait = CheckedWait(waitTimeout);
  // The queue road reaches no engine that would check the number; the type is the worker's to
  // judge (jsInvalidJobType) on both roads.
  if (m_outgoingQueue) {
    engine::CheckStoredPhoneNumber(phoneNumber);
  } else {
    engine::CheckPhoneNumber(phoneNumber);
  }
  int32_t id = 0;
  std::shared_ptr<engine::SMSEngineProxy> engine;
  if (m_outgoingQueue) {
    id = m_queues->AddJob(phoneNumber, type, payload, m_activeHandset,
                          JobSource{m_sourceType, sourceId, sourceName});
  } else {
    engine = RunningEngine(kNotRunningSend, true, kStoppingSend);
    // A server that had decided to end takes nothing and gives the text back.
    auto status = engine->SendMessage(phoneNumber, std::move(payload), type, m_activeHandset, id);
    if (status.hr == CO_E_SERVER_STOPPING) {
      // The server had decided to end and took nothing; its name is free by now, so the next
      // call reaches a new server, started as for one that does not run.
      engine = RunningEngine(kNotRunningSend, true, kStoppingSend);
      status = engine->SendMessage(phoneNumber, std::move(payload), type, m_activeHandset, id);
    }
    if (!status.Ok()) ThrowEngineFailure(status);
  }
  engine.reset();
  if (wait == 0) return id;
  const uint32_t start = platform::sync::GetTickCount();
  for (;;) {
    const std::optional<EnumJobStatus> status =
        m_outgoingQueue ? m_queues->GetJobStatus(id) : StatusWhileWaiting(id);
    if (!status || (*status != jsPending && *status != jsProcessing)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.pollMs));
    if (wait != kNoLimit && platform::sync::GetTickCount() - start >= wait) break;
  }
  return id;
}

EnumJobStatus CVelumoClientCore::GetSendStatus(int32_t messageId) {
  if (m_outgoingQueue) return m_queues->GetJobStatus(messageId);
  const JobStatusAnswer answer = AskJobStatus(m_server, messageId);
  if (answer.kind != JobStatusAnswer::Kind::Known) ThrowEngineFailure(answer.failure);
  return answer.status;
}

std::optional<EnumJobStatus> CVelumoClientCore::StatusWhileWaiting(int32_t id) {
  const JobStatusAnswer answer = AskJobStatus(m_server, id);
  switch (answer.kind) {
    case JobStatusAnswer::Kind::Known:
      return answer.status;
    case JobStatusAnswer::Kind::NotNow:
      // A server that is ending or being started may answer in a moment; one that has ended
      // took the mailbox with it.
      if (m_server.IsServiceRunningOrStopping()) return jsPending;
      break;
    case JobStatusAnswer::Kind::Never:
      break;
  }
  return std::nullopt;
}

template <typename Fetch>
bool CVelumoClientCore::Poll(uint32_t waitTimeout, uint32_t start, Fetch fetch) {
  for (;;) {
    if (fetch()) return true;
    if (waitTimeout == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timings.pollMs));
    if (waitTimeout != kNoLimit && platform::sync::GetTickCount() - start >= waitTimeout) {
      return false;
    }
  }
}

bool CVelumoClientCore::WaitForMessage(int32_t waitTimeout, ReceivedMessageRecord& record) {
  uint32_t wait = CheckedWait(waitTimeout);
  const uint32_t start = platform::sync::GetTickCount();
  // In engine mode a wait of 0 still polls, for the floor's time.
  if (!m_incomingQueue && wait < m_timings.engineMessageWaitMs)
    wait = m_timings.engineMessageWaitMs;
  return Poll(wait, start, [&] {
    return m_receiver.ReceiveNextMessage(m_server, m_queues.get(), m_activeHandset, m_incomingQueue,
                                         record);
  });
}

bool CVelumoClientCore::WaitForNotification(int32_t waitTimeout, NotificationRecord& record) {
  const uint32_t wait = CheckedWait(waitTimeout);
  if (!m_incomingQueue) {
    // Engine mode has no notifications, so none can end the wait early; a wait with a limit
    // still lasts the time asked, or a caller that polls would spin. A wait without limit
    // could never end and answers at once.
    if (wait != kNoLimit) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return false;
  }
  const uint32_t start = platform::sync::GetTickCount();
  return Poll(wait, start, [&] {
    return m_receiver.ReceiveNextNotification(m_queues.get(), m_activeHandset, m_sourceType,
                                              m_incomingQueue, record);
  });
}

bool CVelumoClientCore::IsReadyToSend() {
  // The condition of a send, which starts a server that does not run.
  return m_outgoingQueue || WaitForEngine(true) == esRunning;
}

bool CVelumoClientCore::HandleNextMessage(const CMessageReceiver::MessageHandler& handle) {
  ReceivedMessageRecord record;
  return m_receiver.ReceiveNextMessage(m_server, m_queues.get(), m_activeHandset, m_incomingQueue,
                                       record, handle);
}

bool CVelumoClientCore::HandleNextNotification(
    const CMessageReceiver::NotificationHandler& handle) {
  NotificationRecord record;
  return m_receiver.ReceiveNextNotification(m_queues.get(), m_activeHandset, m_sourceType,
                                            m_incomingQueue, record, handle);
}
