#pragma once
// The eight handsets of the engine and what they share: the outgoing and the incoming mailbox.
// The engine reaches every handset and both mailboxes through it; each handset keeps a
// reference back to it.
//
// Threads: StartAll, StopAll, RefreshConfiguration, AllHandsetDisconnected, LoadConfiguration
// and the mailbox operations for the engine's methods run on the main thread. The mailboxes
// guard themselves. The configuration is loaded under an exclusive lock and read by the
// workers under a shared one (ReadConfiguration), so that a refresh never races a reader.
//
// Failures: GetHandset raises E_INVALIDARG "Invalid handset number" for a number outside 1-8.
// SendMessage refuses with E_INVALIDARG, before anything is posted, a handset number outside
// 0-8, a text longer than kMaxMessageLength, and a destination that the checks
// shared with the client library refuse (engine/client/JobArguments.h). GetSendStatus
// refuses with E_INVALIDARG "unknown message id" an id that the outgoing mailbox never gave out.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/handset/CHandset.h"
#include "engine/logging/CSMSMessageLogger.h"
#include "foundation/mailbox/CMessageMailbox.h"
#include "gsm/pdu/SubmitParts.h"

class CSystemConfiguration;
class IScriptActionSender;
class ITransportFailureListener;

class CHandsets {
 public:
  static constexpr size_t kMaxMessageParts = kMaxConcatenatedParts;
  // The longest text (in bytes) that any message type can send whole (engine::CheckMessageLength).
  static constexpr size_t kMaxMessageLength = kMaxPayloadLength;

  explicit CHandsets(CSystemConfiguration& configuration, HandsetTimings timings = {});
  virtual ~CHandsets();
  CHandsets(const CHandsets&) = delete;
  CHandsets& operator=(const CHandsets&) = delete;

  void SetFailureListener(ITransportFailureListener* listener);
  // Makes what carries out the SendMessage actions of a script's answer (one per answer, on
  // the worker that needs it); without a factory the actions fail. Any thread.
  using ScriptActionSenderFactory = std::function<std::shared_ptr<IScriptActionSender>()>;
  void SetScriptActionSenderFactory(ScriptActionSenderFactory factory);
  std::shared_ptr<IScriptActionSender> MakeScriptActionSender();
  // Connects handsets 1 to 8. A handset whose transport cannot be created is left in its
  // failure status (reported to the event log) and the others start all the same; a handset
  // that cannot be started for another reason (its thread still runs, no thread can be made)
  // stops the sequence and the failure goes to the caller.
  void StartAll();
  // The start of a stop: the workers go on sending the direct-mode jobs in hand for up to
  // `drainMs`, take nothing else, and end (CHandset::BeginDrain). Does not wait.
  void BeginStopAll(uint32_t drainMs);
  // The time left until the drain of the last BeginStopAll ends; 0 once it has.
  uint32_t DrainTimeLeftMs();
  // When the drain of the last BeginStopAll ends.
  std::chrono::steady_clock::time_point DrainDeadline() const { return m_drainDeadline; }
  // Ends every worker at once: their transports are asked to abort.
  void StopAll();
  // Names every job still in the outgoing mailbox in the event log (Id, number and the
  // reason) and marks it failed with jsErrSystemFailure: for a server that ends with them.
  void ReportUnsentJobs(const std::string& function, const std::string& reason);
  // True when every worker thread has ended; each handset is waited for up to the time-out.
  bool AllHandsetDisconnected(uint32_t timeoutMs);
  // The same with one time-out for all of them together.
  bool AllHandsetDisconnectedWithin(uint32_t totalMs);
  void RefreshConfiguration();
  // Configures both message loggers from the logging values of the two directions; a failure
  // is reported to the event log and leaves the loggers as the failure left them.
  void SetupSMSLoggers();

  // Loads the configuration under the exclusive lock.
  void LoadConfiguration();
  template <class Reader>
  auto ReadConfiguration(Reader reader) {
    std::shared_lock<std::shared_mutex> hold(m_configurationLock);
    return reader(m_configuration);
  }

  int32_t GetHandsetCount() const { return static_cast<int32_t>(m_handsets.size()); }
  CHandset& GetHandset(int32_t number);

  // Mailbox operations of the engine's methods. SendMessage and GetSendStatus check their
  // arguments as above.
  int32_t SendMessage(const std::string& phoneNumber, int32_t messageType, const std::string& text,
                      int32_t handsetNumber);
  // The argument checks of SendMessage; storedInTable: the job goes to the queue table instead,
  // whose PhoneNumber column keeps the number as given (engine::CheckStoredPhoneNumber).
  void CheckNewJob(const std::string& phoneNumber, const std::string& text, int32_t handsetNumber,
                   bool storedInTable);
  // Ends the wait of the handset's worker, or of every worker for handset 0.
  void WakeForJob(int32_t handsetNumber);
  EnumJobStatus GetSendStatus(int32_t id);
  // False when no message waits; the outputs are then left as they were.
  bool GetMessage(int32_t requiredHandset, std::string& phoneNumber, int32_t& messageType,
                  std::string& text, int32_t& handsetNumber, std::string& timeStamp);
  int32_t GetOutgoingMailboxCount();
  int32_t GetIncomingMailboxCount();
  void PurgeOutgoingMailbox();
  void PurgeIncomingMailbox();

  CMessageMailbox& GetOutgoingMailbox() { return m_outgoing; }
  CMessageMailbox& GetIncomingMailbox() { return m_incoming; }
  // The message logs of sent and failed jobs, and of received messages; shared by the workers.
  CSMSMessageLogger& GetOutgoingLogger() { return m_outgoingLogger; }
  CSMSMessageLogger& GetIncomingLogger() { return m_incomingLogger; }

 private:
  CMessageMailbox m_outgoing;
  CMessageMailbox m_incoming;
  std::chrono::steady_clock::time_point m_drainDeadline{};
  CSMSMessageLogger m_outgoingLogger;
  CSMSMessageLogger m_incomingLogger;
  std::vector<std::unique_ptr<CHandset>> m_handsets;
  CSystemConfiguration& m_configuration;
  std::shared_mutex m_configurationLock;
  std::mutex m_senderLock;
  ScriptActionSenderFactory m_scriptActionSenderFactory;
};
