#pragma once
// The engine object SMSEngine: the one object through which applications, the client library
// and the console drive the message engine. It owns the configuration and the handset
// collection, starts the engine when it is built and stops it when it is destroyed. Its methods
// are those of ISMSEngine, in their order, with COM-style results: an HRESULT, and on failure
// the thread's error information (source "Korrinth.SMSEngine.1").
//
// Threads: every method is called on the server's main thread, one at a time; the engine state
// and error text are touched only there. The workers meet the methods in the mailboxes and in
// each handset's status.
//
// Access: the methods do not check the caller; the bus adaptor refuses the administrative ones
// to callers that are not administrators before they get here.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/EngineTypes.h"
#include "engine/handset/CHandsets.h"
#include "platform/com/HResult.h"

class CSystemConfiguration;
class CConfigVelumoProxyServerSupport;
class CVelumoServerHealthMonitor;
class EngineQueues;
class IEngineStatus;
class MainThreadCall;

class CSMSEngine {
 public:
  explicit CSMSEngine(HandsetTimings timings = {});
  virtual ~CSMSEngine();
  CSMSEngine(const CSMSEngine&) = delete;
  CSMSEngine& operator=(const CSMSEngine&) = delete;

  // Start reports its failures to the event log and answers S_OK (the state tells the
  // outcome), except while a Stop is still finishing: it then waits for the workers up to
  // HandsetTimings::stopFinishWaitMs and, when they have not ended, answers E_FAIL and leaves
  // the engine stopping.
  HRESULT Start();
  HRESULT Stop();
  HRESULT GetStatus(EnumEngineStatus* eStatus);
  HRESULT GetErrorMessage(std::string* ErrorMessage);
  HRESULT GetHandsetStatus(int32_t HandsetNumber, EnumHandsetStatus* Status);
  HRESULT GetHandsetErrorMessage(int32_t HandsetNumber, std::string* ErrorMessage);
  HRESULT SendMessage(const std::string& PhoneNumber, const std::string& Message,
                      int32_t MessageType, int32_t HandsetNumber, int32_t* Id);
  HRESULT get_NumberOfQueuedOutgoingMsgs(int32_t* pVal);
  HRESULT PurgeOutgoungMsgQueue();
  HRESULT get_NumberOfQueuedIncomingMsgs(int32_t* pVal);
  HRESULT PurgeIncomingMsgQueue();
  HRESULT GetHandsetStatusMessage(int32_t HandsetNumber, std::string* StatusMessage);
  HRESULT RefreshConfiguration();
  HRESULT GetMessage(int32_t RequiredHandsetNbr, std::string* PhoneNumber, std::string* Message,
                     int32_t* MessageType, int32_t* HandsetNumber, std::string* TimeStamp);
  HRESULT GetSendStatus(int32_t MessageId, EnumJobStatus* Status);
  HRESULT GetHandsetSignalStrengthInformation(int32_t HandsetNumber,
                                              int32_t* SignalStrengthAvailable,
                                              int32_t* SignalStrengthPercent);
  HRESULT SetConfigurationParameter(const std::string& Path, const std::string& Name,
                                    const std::string& Value);
  // mayCreateKeys: whether a missing key on the path may be created; false for a caller who
  // may not write the configuration, so that reading never changes the store for them.
  HRESULT GetConfigurationParameter(const std::string& Path, const std::string& Name,
                                    int32_t* ParameterExists, std::string* Value,
                                    bool mayCreateKeys = true);
  HRESULT ConfigurationParameterExists(const std::string& Path, const std::string& Name,
                                       int32_t* ParameterExists, bool mayCreateKeys = true);
  HRESULT DeleteConfigurationParameter(const std::string& Path, const std::string& Name,
                                       int32_t* ParameterExists);

  // The server process is ending: Stop, and from now on direct-mode posts are refused. The
  // server keeps serving its callers until ShutdownInProgress answers false.
  void BeginShutdown();
  // True while the stop's workers still drain: at most the drain time and 10 s for the workers
  // aborted at its end (the destruction waits for those still running).
  bool ShutdownInProgress();

  // The collection, for the server's own use (tests and the health monitor).
  CHandsets& GetHandsets() { return *m_handsets; }
  // The server's health monitor; null when its configuration could not be loaded.
  CVelumoServerHealthMonitor* GetHealthMonitor() { return m_healthMonitor.get(); }

 private:
  void UpdateState();
  // Names in the event log the queue outcomes still kept on disk, at the server's end.
  void ReportKeptOutcomes();
  bool IsOutgoingQueueEnabled();
  bool IsIncomingQueueEnabled();

  const HandsetTimings m_timings;
  EnumEngineStatus m_state = esUninitialised;
  bool m_shuttingDown = false;
  std::string m_errorText = "Engine not initialised";
  std::unique_ptr<CSystemConfiguration> m_configuration;
  std::unique_ptr<CHandsets> m_handsets;
  std::unique_ptr<EngineQueues> m_queues;  // on the configuration's data source
  std::unique_ptr<CConfigVelumoProxyServerSupport> m_proxySupport;
  // The health monitor's calls of the engine, run on this thread.
  std::unique_ptr<MainThreadCall> m_mainThread;
  std::unique_ptr<IEngineStatus> m_statusForMonitor;
  std::unique_ptr<CVelumoServerHealthMonitor> m_healthMonitor;
};
