/*
 * Runs the SMS engine as a state machine over its handsets and answers callers with HRESULTs.
 * Start() loads the configuration and starts the handsets; Stop() only begins a drain, and
 * UpdateState(), called from other methods, later moves m_state from esStopping to esStopped.
 * Messages and counts go through the queue tables or the handsets' mailboxes, as the configuration
 * says at each call. Exceptions are turned into results by EngineMethodError or only reported, so
 * a failing health monitor does not stop the engine. Destruction ends the workers before the
 * objects they use are released.
 */
#include "engine/CSMSEngine.h"

#include <chrono>
#include <cstdlib>

#include "engine/EngineErrors.h"
#include "engine/MainThreadCall.h"
#include "engine/health/CVelumoServerHealthMonitor.h"
#include "engine/health/EngineStatusOnMainThread.h"
#include "engine/queue/EngineQueues.h"
#include "engine/queue/KeptOutcomes.h"
#include "engine/scripts/VelumoActionSender.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/proxy/CConfigVelumoProxyServerSupport.h"

namespace {
// How long the destruction waits for each worker thread.
constexpr uint32_t kWorkerExitWaitMs = 30000;
// How long the health monitor waits for the main thread to answer.
constexpr uint32_t kMainThreadCallMs = 30000;
// How long an ending server keeps serving after its drain while the aborted workers end; the
// destruction then waits for them on its own (the whole stop stays within systemd's 90 s).
constexpr uint32_t kAbortedWorkersServedMs = 10000;
// One label for all that the destruction reports, the unsent jobs and the kept outcomes included,
// so that the entries of one stop can be found together.
constexpr const char* kStopFunction = "CSMSEngine::~CSMSEngine(Stop Engine)";
constexpr const char* kUnsentReason = "the server stopped before it could be sent";

}  // namespace

CSMSEngine::CSMSEngine(HandsetTimings timings)
    : m_timings(timings),
      m_configuration(std::make_unique<CSystemConfiguration>(m_errorText)),
      m_handsets(std::make_unique<CHandsets>(*m_configuration, timings)),
      m_queues(std::make_unique<EngineQueues>(m_configuration.get())),
      m_proxySupport(std::make_unique<CConfigVelumoProxyServerSupport>()),
      m_mainThread(std::make_unique<MainThreadCall>()) {
  // The lambda looks at m_healthMonitor when it is called, not when it is made: the monitor is
  // created only afterwards, from this very object, and stays null if its constructor throws.
  m_statusForMonitor = std::make_unique<EngineStatusOnMainThread>(
      *this, *m_mainThread, kMainThreadCallMs,
      [this] { return m_healthMonitor && m_healthMonitor->IsStopping(); });
  try {
    m_healthMonitor = std::make_unique<CVelumoServerHealthMonitor>(
        *m_statusForMonitor, *m_handsets, timings.transportRecoveryHoldSeconds);
    // The handsets get a plain pointer and do not own the monitor. If its construction throws,
    // this line is not reached and no listener is set, which CHandset::JobReturn allows for.
    m_handsets->SetFailureListener(m_healthMonitor.get());
  } catch (...) {
    // The engine runs without its monitor rather than not at all.
    ReportCurrentException("CSMSEngine::CSMSEngine(HealthMonitor)");
  }
  // Set before Start() below, so that the factory is in place when the handsets begin to work.
  m_handsets->SetScriptActionSenderFactory([] { return std::make_shared<VelumoActionSender>(); });
  // A failed start does not fail the construction: Start() reports the error itself and leaves
  // m_state at esFailure, where GetStatus and GetErrorMessage show it.
  try {
    Start();
  } catch (...) {
    ReportCurrentException("CSMSEngine::CSMSEngine(Start Engine)");
  }
}

CSMSEngine::~CSMSEngine() {
  // Workers waiting for this thread give up: it is busy ending them.
  m_mainThread->Close();
  try {
    // An engine already stopping comes through here too. Stop() then leaves the running drain as
    // it is and only signals the monitor again, so a shutdown begun earlier gets no second drain
    // time, just what DrainTimeLeftMs() still gives.
    if (m_state != esUninitialised && m_state != esStopped) {
      // The workers send the direct-mode jobs in hand for the drain time, then are aborted;
      // the jobs still in the mailbox are named, since they end with the process.
      Stop();
      m_handsets->AllHandsetDisconnectedWithin(m_handsets->DrainTimeLeftMs());
      m_handsets->StopAll();
      const bool ended = m_handsets->AllHandsetDisconnected(kWorkerExitWaitMs);
      m_handsets->ReportUnsentJobs(kStopFunction, kUnsentReason);
      if (!ended) {
        // A worker that ignored its abort request would use the collection after it is gone;
        // the process ends here instead, as it was about to. Its kept outcomes are on disk.
        ReportKeptOutcomes();
        WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, kStopFunction,
                               "Could not stop Engine worker thread");
        // _Exit runs no destructors, so nothing is taken from under the worker still running. It
        // also means that nothing after this line is reached, hence the reports before it.
        std::_Exit(EXIT_FAILURE);
      }
    } else {
      // No run is left to wait for, but the mailbox may still hold jobs that were never sent.
      m_handsets->ReportUnsentJobs(kStopFunction, kUnsentReason);
    }
    ReportKeptOutcomes();
  } catch (...) {
    ReportCurrentException("CSMSEngine::~CSMSEngine(Stop Engine)");
  }
}

void CSMSEngine::ReportKeptOutcomes() {
  if (auto kept = KeptOutcomes::ForProcess()) kept->ReportAtStop(kStopFunction);
}

// Unlike a plain Stop(), this cannot be taken back: m_shuttingDown is not cleared again, so
// SendMessage goes on refusing direct-mode messages even once m_state has reached esStopped.
void CSMSEngine::BeginShutdown() {
  m_shuttingDown = true;
  Stop();
}

// Meant to be called repeatedly, since each call also moves the stop forward through
// UpdateState(). With a drain deadline at second 20, a worker that does not end keeps the answer
// true until second 30; if all end at second 12, the next call answers false.
bool CSMSEngine::ShutdownInProgress() {
  UpdateState();
  if (m_state != esStopping) return false;
  // Some time past the drain the destruction takes over the wait for the aborted workers (and
  // ends the process should one never end).
  return std::chrono::steady_clock::now() <
         m_handsets->DrainDeadline() + std::chrono::milliseconds(kAbortedWorkersServedMs);
}

// No timer drives the stop: the deadline is noticed only when some method calls this. Past it,
// every call repeats StopAll() until the workers have ended, so StopAll() has to bear being called
// again. The wait of 0 keeps callers such as GetStatus from blocking.
void CSMSEngine::UpdateState() {
  if (m_state != esStopping) return;
  // A drain ends at its deadline: a worker still sending then is asked to abort.
  if (m_handsets->DrainTimeLeftMs() == 0) m_handsets->StopAll();
  if (m_handsets->AllHandsetDisconnected(0)) m_state = esStopped;
}

bool CSMSEngine::IsOutgoingQueueEnabled() {
  return m_handsets->ReadConfiguration(
      [](CSystemConfiguration& c) { return c.IsOutgoingQueueEnabled(); });
}

// Read apart from the outgoing setting, so one direction can use its table while the other uses
// the mailbox.
bool CSMSEngine::IsIncomingQueueEnabled() {
  return m_handsets->ReadConfiguration(
      [](CSystemConfiguration& c) { return c.IsIncomingQueueEnabled(); });
}

// Apart from the refusal while still stopping, a failed start is reported and S_OK returned;
// callers have to ask GetStatus for the outcome. An engine in esFailure counts as running here and
// needs a Stop() before it can start again.
HRESULT CSMSEngine::Start() {
  try {
    UpdateState();
    if (m_state != esUninitialised && m_state != esStopping && m_state != esStopped) {
      ThrowCOMError(E_FAIL, "Engine already running");
    }
    if (m_state == esStopping) {
      // A handset whose worker of the last run has not ended cannot be connected again: end
      // the drain, wait for the stop to finish, or refuse and leave the engine stopping
      // rather than failed.
      m_handsets->StopAll();
      if (!m_handsets->AllHandsetDisconnectedWithin(m_timings.stopFinishWaitMs)) {
        // Thrown and caught on the spot because EngineMethodError is given only a label and works
        // on the exception being handled. Returning from here also passes by the outer handler and
        // the start of the monitor.
        try {
          ThrowCOMError(E_FAIL,
                        "Engine is still stopping: a handset has not ended its work "
                        "yet, please start again later");
        } catch (...) {
          return EngineMethodError("CSMSEngine::Start");
        }
      }
      m_state = esStopped;
    }
    // This inner block marks the failure only for errors of loading and starting. "Engine already
    // running" is thrown outside it and so leaves the state of the running engine alone.
    try {
      m_state = esStarting;
      m_errorText.clear();
      m_handsets->LoadConfiguration();
      m_queues->CloseConnection();
      m_handsets->StartAll();
      m_state = esRunning;
    } catch (...) {
      m_state = esFailure;
      // A text set during the start says more than this one and is kept; it was cleared above, so
      // it cannot come from an earlier run.
      if (m_errorText.empty()) m_errorText = "Initialisation error occured";
      throw;
    }
  } catch (...) {
    ReportCurrentException("CSMSEngine::Start");
  }
  // Reached after a failed start as well, so the monitor also runs over an engine in esFailure.
  if (m_healthMonitor) {
    try {
      m_healthMonitor->Start();
    } catch (...) {
      ReportCurrentException("CSMSEngine::Start (HealthMonitor)");
    }
  }
  return S_OK;
}

// Returns without waiting for the workers. A second call while stopping skips BeginStopAll and so
// does not extend the drain.
HRESULT CSMSEngine::Stop() {
  HRESULT hr = S_OK;
  if (m_state != esUninitialised && m_state != esStopping && m_state != esStopped) {
    try {
      // Set before the handsets are told: should BeginStopAll throw, the engine still counts as
      // stopping, and UpdateState() can bring it to esStopped.
      m_state = esStopping;
      m_handsets->BeginStopAll(m_timings.stopDrainMs);
    } catch (...) {
      hr = EngineMethodError("CSMSEngine::Stop");
    }
  }
  if (m_healthMonitor) {
    try {
      m_healthMonitor->SignalStop();
    } catch (...) {
      ReportCurrentException("CSMSEngine::Stop (HealthMonitor)");
    }
  }
  return hr;
}

HRESULT CSMSEngine::GetStatus(EnumEngineStatus* eStatus) {
  try {
    if (!eStatus) ThrowCOMError(E_POINTER, "eStatus is a NULL pointer");
    UpdateState();
    EnumEngineStatus answer = m_state;
    // A handset's system failure changes only the answer, not m_state: once the handset recovers,
    // the engine reads as running again. Device failures do not count here; they appear as a
    // warning in GetErrorMessage. Handsets are numbered from 1.
    if (answer == esRunning) {
      for (int32_t n = 1; n <= m_handsets->GetHandsetCount(); ++n) {
        if (m_handsets->GetHandset(n).GetStatus() == hsSystemFailure) answer = esFailure;
      }
    }
    *eStatus = answer;
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::GetStatus");
  }
}

// The first text found wins: a handset's system failure, then the engine's own error, then a
// warning. With three handsets enabled and two in hsDeviceFailure, and no error text, the answer
// is "Warning: 2 out of 3 devices have failures".
HRESULT CSMSEngine::GetErrorMessage(std::string* ErrorMessage) {
  try {
    std::string text;
    int failures = 0;
    int enabled = 0;
    for (int32_t n = 1; n <= m_handsets->GetHandsetCount(); ++n) {
      CHandset& handset = m_handsets->GetHandset(n);
      EnumHandsetStatus status = handset.GetStatus();
      if (text.empty() && status == hsSystemFailure) text = handset.GetErrorText();
      if (status == hsDeviceFailure) ++failures;
      if (handset.IsEnabled()) ++enabled;
    }
    if (text.empty()) text = m_errorText;
    if (text.empty()) {
      if (failures > 0) {
        text = "Warning: " + std::to_string(failures) + " out of " + std::to_string(enabled) +
               " devices have failures";
      } else if (enabled == 0) {
        text = "Warning: No transports are enabled";
      }
    }
    if (ErrorMessage) *ErrorMessage = text;
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::GetErrorMessage");
  }
}

HRESULT CSMSEngine::GetHandsetStatus(int32_t HandsetNumber, EnumHandsetStatus* Status) {
  try {
    if (!Status) ThrowCOMError(E_POINTER, "eStatus is a NULL pointer");
    *Status = m_handsets->GetHandset(HandsetNumber).GetStatus();
    return S_OK;
  } catch (...) {
    // Reported under the engine's GetStatus, the name operators know for this method too.
    return EngineMethodError("CSMSEngine::GetStatus");
  }
}

HRESULT CSMSEngine::GetHandsetErrorMessage(int32_t HandsetNumber, std::string* ErrorMessage) {
  // Answers the handset's error text, which no caller of the system relies on.
  try {
    if (ErrorMessage) *ErrorMessage = m_handsets->GetHandset(HandsetNumber).GetErrorText();
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::GetHandsetErrorMessage");
  }
}

HRESULT CSMSEngine::SendMessage(const std::string& PhoneNumber, const std::string& Message,
                                int32_t MessageType, int32_t HandsetNumber, int32_t* Id) {
  try {
    int32_t id = 0;
    if (IsOutgoingQueueEnabled()) {
      // The workers take jobs only from the table in queued mode.
      m_handsets->CheckNewJob(PhoneNumber, Message, HandsetNumber, true);
      id = m_queues->Outgoing().AddJob(PhoneNumber, MessageType, Message, HandsetNumber);
      // Woken only after the job is in the table, or the worker could look, find nothing and go
      // back to waiting.
      m_handsets->WakeForJob(HandsetNumber);
    } else {
      // A stopping engine sends only what it holds; an ending server sends nothing more.
      UpdateState();
      if (m_state == esStopping || m_shuttingDown) {
        ThrowCOMError(E_FAIL, "Engine is stopping: the message was not accepted");
      }
      id = m_handsets->SendMessage(PhoneNumber, MessageType, Message, HandsetNumber);
    }
    // Written only on success; after a failure the caller's variable keeps its old value.
    if (Id) *Id = id;
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::SendMessage");
  }
}

HRESULT CSMSEngine::get_NumberOfQueuedOutgoingMsgs(int32_t* pVal) {
  try {
    if (!pVal) ThrowCOMError(E_POINTER, "pVal is a NULL pointer");
    *pVal = IsOutgoingQueueEnabled() ? m_queues->Outgoing().GetPendingCount()
                                     : m_handsets->GetOutgoingMailboxCount();
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::get_NumberOfQueuedOutgoingMsgs");
  }
}

// In queued mode the two purges are tried independently, so a failure in the notifications does
// not keep the outgoing jobs. If both fail, the result is that of the outgoing purge, and each is
// handled under its own label.
HRESULT CSMSEngine::PurgeOutgoungMsgQueue() {
  if (IsOutgoingQueueEnabled()) {
    HRESULT hr = S_OK;
    try {
      m_queues->Notifications().Purge();
    } catch (...) {
      hr = EngineMethodError("CSMSEngine::PurgeOutgoungMsgQueue(Notification)");
    }
    try {
      m_queues->Outgoing().Purge();
    } catch (...) {
      hr = EngineMethodError("CSMSEngine::PurgeOutgoungMsgQueue(Outgoing)");
    }
    return hr;
  }
  try {
    m_handsets->PurgeOutgoingMailbox();
    return S_OK;
  } catch (...) {
    // The known label of this purge, though the outgoing mailbox is the one emptied.
    return EngineMethodError("CSMSEngine::PurgeOutgoungMsgQueue(PurgeIncomingMailbox)");
  }
}

HRESULT CSMSEngine::get_NumberOfQueuedIncomingMsgs(int32_t* pVal) {
  try {
    if (!pVal) ThrowCOMError(E_POINTER, "pVal is a NULL pointer");
    *pVal = IsIncomingQueueEnabled() ? m_queues->Incoming().GetQueueSize()
                                     : m_handsets->GetIncomingMailboxCount();
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::get_NumberOfQueuedIncomingMsgs");
  }
}

HRESULT CSMSEngine::PurgeIncomingMsgQueue() {
  try {
    if (IsIncomingQueueEnabled()) {
      m_queues->Incoming().Purge();
    } else {
      m_handsets->PurgeIncomingMailbox();
    }
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::PurgeIncomingMsgQueue");
  }
}

HRESULT CSMSEngine::GetHandsetStatusMessage(int32_t HandsetNumber, std::string* StatusMessage) {
  try {
    if (!StatusMessage) ThrowCOMError(E_POINTER, "StatusMessage is a NULL pointer");
    *StatusMessage = m_handsets->GetHandset(HandsetNumber).GetStatusText();
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::GetHandsetStatusMessage");
  }
}

// The configuration is loaded before the handsets are told to refresh. If either step fails the
// monitor is not refreshed; if only the monitor fails, the handsets have already been refreshed
// although an error is returned.
HRESULT CSMSEngine::RefreshConfiguration() {
  try {
    m_handsets->LoadConfiguration();
    m_handsets->RefreshConfiguration();
  } catch (...) {
    return EngineMethodError("CSMSEngine::RefreshConfiguration");
  }
  try {
    if (m_healthMonitor) m_healthMonitor->RefreshConfiguration();
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::RefreshConfiguration (HealthMonitor)");
  }
}

HRESULT CSMSEngine::GetMessage(int32_t RequiredHandsetNbr, std::string* PhoneNumber,
                               std::string* Message, int32_t* MessageType, int32_t* HandsetNumber,
                               std::string* TimeStamp) {
  try {
    std::string phone;
    std::string text;
    std::string timeStamp;
    int32_t type = 0;
    int32_t handset = 0;
    // Read into locals first, so a failure leaves all of the caller's variables untouched. Each
    // output may be null when the caller does not want it.
    m_handsets->GetMessage(RequiredHandsetNbr, phone, type, text, handset, timeStamp);
    if (PhoneNumber) *PhoneNumber = phone;
    if (Message) *Message = text;
    if (TimeStamp) *TimeStamp = timeStamp;
    if (MessageType) *MessageType = type;
    if (HandsetNumber) *HandsetNumber = handset;
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::GetMessage");
  }
}

// An id has meaning only in the mode that gave it: SendMessage takes it from the table or from the
// mailbox by the same setting that chooses here.
HRESULT CSMSEngine::GetSendStatus(int32_t MessageId, EnumJobStatus* Status) {
  try {
    if (!Status) ThrowCOMError(E_POINTER, "Status is a NULL pointer");
    *Status = IsOutgoingQueueEnabled() ? m_queues->GetSendStatus(MessageId)
                                       : m_handsets->GetSendStatus(MessageId);
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::GetSendStatus");
  }
}

HRESULT CSMSEngine::GetHandsetSignalStrengthInformation(int32_t HandsetNumber,
                                                        int32_t* SignalStrengthAvailable,
                                                        int32_t* SignalStrengthPercent) {
  try {
    if (!SignalStrengthAvailable) {
      ThrowCOMError(E_POINTER, "SignalStrengthAvailable is a NULL pointer");
    }
    if (!SignalStrengthPercent) ThrowCOMError(E_POINTER, "SignalStrengthPercent is a NULL pointer");
    bool available = false;
    int32_t percent = 0;
    // Without a reading the percentage is answered as 0, whatever the handset left in it, so
    // callers need the availability flag to tell "unknown" from a real 0.
    m_handsets->GetHandset(HandsetNumber).GetSignalStrengthInformation(available, percent);
    *SignalStrengthAvailable = available ? 1 : 0;
    *SignalStrengthPercent = available ? percent : 0;
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::GetHandsetSignalStrengthInformation");
  }
}

// Only stores the value. Nothing here reloads the configuration or tells the handsets; that is
// done by RefreshConfiguration().
HRESULT CSMSEngine::SetConfigurationParameter(const std::string& Path, const std::string& Name,
                                              const std::string& Value) {
  try {
    m_proxySupport->SetParameter(Path, Name, Value);
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::SetConfigurationParameter");
  }
}

// Whether the parameter exists is answered through ParameterExists, apart from the HRESULT, which
// tells only whether the lookup itself failed.
HRESULT CSMSEngine::GetConfigurationParameter(const std::string& Path, const std::string& Name,
                                              int32_t* ParameterExists, std::string* Value,
                                              bool mayCreateKeys) {
  try {
    bool exists = false;
    std::string value = m_proxySupport->GetParameter(Path, Name, exists, mayCreateKeys);
    if (Value) *Value = value;
    if (ParameterExists) *ParameterExists = exists ? 1 : 0;
    return S_OK;
  } catch (...) {
    // "Paramater": the configuration methods' known labels are spelled so.
    return EngineMethodError("CSMSEngine::GetConfigurationParamater");
  }
}

HRESULT CSMSEngine::ConfigurationParameterExists(const std::string& Path, const std::string& Name,
                                                 int32_t* ParameterExists, bool mayCreateKeys) {
  try {
    bool exists = m_proxySupport->ParameterExists(Path, Name, mayCreateKeys);
    if (ParameterExists) *ParameterExists = exists ? 1 : 0;
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::ConfigurationParamaterExists");
  }
}

HRESULT CSMSEngine::DeleteConfigurationParameter(const std::string& Path, const std::string& Name,
                                                 int32_t* ParameterExists) {
  try {
    bool existed = false;
    m_proxySupport->DeleteParameter(Path, Name, existed);
    if (ParameterExists) *ParameterExists = existed ? 1 : 0;
    return S_OK;
  } catch (...) {
    return EngineMethodError("CSMSEngine::DeleteConfigurationParamater");
  }
}
