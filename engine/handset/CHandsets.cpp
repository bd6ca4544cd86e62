/*
 * Builds the handsets and drives them as a group: start, drain, stop, refresh, and the passing of
 * jobs in and out. An outgoing job is checked, posted to the shared outgoing mailbox, and then the
 * workers that may take it are woken; its result is read back later by id. Received messages are
 * taken from the incoming mailbox. A gradual stop begins with BeginStopAll, which sets the
 * deadline that DrainTimeLeftMs measures against, while StopAll signals the workers to end and the
 * two waiting methods tell whether they have.
 */
#include "engine/handset/CHandsets.h"

#include <chrono>

#include "engine/EngineErrors.h"
#include "engine/client/JobArguments.h"
#include "engine/scripts/IScriptActionSender.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"

CHandsets::CHandsets(CSystemConfiguration& configuration, HandsetTimings timings)
    : m_outgoingLogger("Outgoing message log"),
      m_incomingLogger("Incoming message log"),
      m_configuration(configuration) {
  // Numbers start at 1 and the vector at 0, so handset n is at index n - 1, which GetHandset and
  // WakeForJob rely on.
  for (int32_t number = 1; number <= kHandsetCount; ++number) {
    m_handsets.push_back(std::make_unique<CHandset>(number, configuration, *this, timings));
  }
}

// The handsets go first, while every other member still exists. Left to the implicit order, the
// configuration lock, the sender lock and the factory, declared after m_handsets, would be
// destroyed before the handsets that reach them through their reference back.
CHandsets::~CHandsets() { m_handsets.clear(); }

void CHandsets::SetScriptActionSenderFactory(ScriptActionSenderFactory factory) {
  std::lock_guard<std::mutex> hold(m_senderLock);
  m_scriptActionSenderFactory = std::move(factory);
}

std::shared_ptr<IScriptActionSender> CHandsets::MakeScriptActionSender() {
  // The factory is copied under the lock and called outside it, so a slow factory holds up nobody,
  // and one that sets a new factory does not deadlock on the non-recursive mutex.
  ScriptActionSenderFactory factory;
  {
    std::lock_guard<std::mutex> hold(m_senderLock);
    factory = m_scriptActionSenderFactory;
  }
  return factory ? factory() : nullptr;
}

void CHandsets::SetFailureListener(ITransportFailureListener* listener) {
  for (auto& handset : m_handsets) handset->SetFailureListener(listener);
}

// The loggers are configured before the first worker can write to them. The tolerated failure is
// recognised by its status together with its exact error text, so that text must stay the same
// here and where the handset sets it. When another failure is rethrown, the handsets already
// connected are left running.
void CHandsets::StartAll() {
  SetupSMSLoggers();
  for (auto& handset : m_handsets) {
    try {
      handset->Connect();
    } catch (...) {
      // A slot without a transport must not keep the other slots from working: its status
      // shows the failure; only a failure to start the thread itself stops the sequence.
      if (handset->GetStatus() != hsSystemFailure ||
          handset->GetErrorText() != "Cannot create transport") {
        throw;
      }
      // The known label of a slot's start, which the engine's Connect once did.
      ReportCurrentException("CSMSEngine::Connect (Reset Connection)");
    }
  }
}

void CHandsets::BeginStopAll(uint32_t drainMs) {
  // The deadline is worked out once, so all handsets drain until the same moment however long the
  // loop takes.
  m_drainDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs);
  for (auto& handset : m_handsets) handset->BeginDrain(m_drainDeadline);
}

uint32_t CHandsets::DrainTimeLeftMs() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      m_drainDeadline - std::chrono::steady_clock::now());
  // Clamped before the cast: 20 ms past the deadline would otherwise turn from -20 into
  // 4294967276.
  return static_cast<uint32_t>(std::max<int64_t>(left.count(), 0));
}

void CHandsets::ReportUnsentJobs(const std::string& function, const std::string& reason) {
  for (const CMessageMailbox::Unfinished& job : m_outgoing.ListUnfinished()) {
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, function,
                           "Message " + std::to_string(job.id) + " to " + job.phoneNumber +
                               " was not sent: " + reason);
    m_outgoing.SetResult(job.id, jsErrSystemFailure);
  }
}

void CHandsets::StopAll() {
  for (auto& handset : m_handsets) handset->SignalStop();
}

// Goes on after a time-out or an exception, so each handset gets its wait. The waits add up: with
// eight handsets and 1000 ms the call can take about 8 seconds.
bool CHandsets::AllHandsetDisconnected(uint32_t timeoutMs) {
  bool all = true;
  for (auto& handset : m_handsets) {
    try {
      if (!handset->WaitForDisconnect(timeoutMs)) all = false;
    } catch (...) {
      all = false;
    }
  }
  return all;
}

bool CHandsets::AllHandsetDisconnectedWithin(uint32_t totalMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
  for (auto& handset : m_handsets) {
    // Each handset gets what the earlier ones left over: of 5000 ms, if the first takes 3000, the
    // second has 2000. Once the time is used up the rest are asked with 0, never a negative value.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    try {
      if (!handset->WaitForDisconnect(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)))) {
        return false;
      }
    } catch (...) {
      return false;
    }
  }
  return true;
}

// Loads nothing itself: new values are seen only if LoadConfiguration has run before.
void CHandsets::RefreshConfiguration() {
  SetupSMSLoggers();
  for (auto& handset : m_handsets) handset->RequestRefresh();
}

void CHandsets::SetupSMSLoggers() {
  CallWithEventLogLadder("CHandsets::SetupSMSLoggers", [this] {
    // Both loggers are configured under one shared lock, so they get values from the same load.
    ReadConfiguration([this](CSystemConfiguration& c) {
      m_outgoingLogger.Configure(c.GetLoggingConfiguration(0));
      m_incomingLogger.Configure(c.GetLoggingConfiguration(1));
    });
  });
}

void CHandsets::LoadConfiguration() {
  std::unique_lock<std::shared_mutex> hold(m_configurationLock);
  m_configuration.Load();
}

CHandset& CHandsets::GetHandset(int32_t number) {
  // Checked while still signed, since 0 would otherwise become a huge index in the cast below.
  if (number < 1 || number > GetHandsetCount()) {
    ThrowCOMError(E_INVALIDARG, "Invalid handset number");
  }
  return *m_handsets[static_cast<size_t>(number - 1)];
}

void CHandsets::CheckNewJob(const std::string& phoneNumber, const std::string& text,
                            int32_t handsetNumber, bool storedInTable) {
  // A job for a slot that does not exist would never be taken and would hold its place in
  // the mailbox; a text beyond what any message can carry would only hold memory.
  if (handsetNumber < 0 || handsetNumber > GetHandsetCount()) {
    ThrowCOMError(E_INVALIDARG, "Invalid handset number");
  }
  engine::CheckMessageLength(text.size());
  // The type is the worker's to judge (jsInvalidJobType).
  if (storedInTable) {
    engine::CheckStoredPhoneNumber(phoneNumber);
  } else {
    engine::CheckPhoneNumber(phoneNumber);
  }
}

void CHandsets::WakeForJob(int32_t handsetNumber) {
  // Job number 0 is not tied to a handset, so all workers are woken. A number out of range is
  // ignored here; CheckNewJob has already refused it for SendMessage.
  if (handsetNumber == 0) {
    for (auto& handset : m_handsets) handset->WakeForJob();
  } else if (handsetNumber >= 1 && handsetNumber <= GetHandsetCount()) {
    m_handsets[static_cast<size_t>(handsetNumber - 1)]->WakeForJob();
  }
}

int32_t CHandsets::SendMessage(const std::string& phoneNumber, int32_t messageType,
                               const std::string& text, int32_t handsetNumber) {
  // The order matters: a refused job leaves nothing in the mailbox, and a worker woken before the
  // post could find nothing and wait again.
  CheckNewJob(phoneNumber, text, handsetNumber, false);
  int32_t id = m_outgoing.Post(phoneNumber, messageType, text, handsetNumber, "");
  WakeForJob(handsetNumber);
  return id;
}

EnumJobStatus CHandsets::GetSendStatus(int32_t id) {
  // An id that is not in the mailbox reads as sent only when this mailbox gave it out: one from
  // before a restart, or made up, says nothing about any message.
  if (!m_outgoing.WasIssued(id)) ThrowCOMError(E_INVALIDARG, "unknown message id");
  return static_cast<EnumJobStatus>(m_outgoing.GetResult(id));
}

bool CHandsets::GetMessage(int32_t requiredHandset, std::string& phoneNumber, int32_t& messageType,
                           std::string& text, int32_t& handsetNumber, std::string& timeStamp) {
  int32_t retry = 0;
  int32_t id = m_incoming.TakeNext(requiredHandset, phoneNumber, messageType, text, handsetNumber,
                                   timeStamp, retry);
  // Id 0 means that nothing was waiting for the required handset.
  if (id == 0) return false;
  // The message is finished as soon as it is taken; the caller has nothing to confirm afterwards.
  // The retry count that TakeNext also fills in is dropped.
  m_incoming.SetResult(id, jsSent);
  return true;
}

int32_t CHandsets::GetOutgoingMailboxCount() { return m_outgoing.GetCount(); }
int32_t CHandsets::GetIncomingMailboxCount() { return m_incoming.GetCount(); }
void CHandsets::PurgeOutgoingMailbox() { m_outgoing.Purge(); }
void CHandsets::PurgeIncomingMailbox() { m_incoming.Purge(); }
