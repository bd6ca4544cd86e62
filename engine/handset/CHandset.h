#pragma once
// One of the engine's eight slots: reads its slot's settings, creates its transport, runs a
// worker thread whose poll loop keeps the transport connected as the transport wants, sends the
// outgoing jobs, and publishes a status that the engine's methods read.
//
// Threads: Connect, SignalStop, WaitForDisconnect, RequestRefresh, WakeForJob and the status
// getters are called from the main thread (the getters also from a health monitor); everything
// else runs on the handset's own worker thread. The transport is used by the worker only, except
// AsynchronousAbortRequest, GetErrorMessage, IsPermanentConnection and
// GetSignalStrengthInformation, which other threads call on a reference to the transport taken
// under the status lock and never while holding it: a transport's own locks serve the main
// thread's messages while they wait, and a bus call served there takes the status lock again.
// The status lock is the system's re-entrant mutex whose wait serves the thread's messages.
// The worker hands its transport over at its end; the last holder deletes it.
//
// Failures: Connect raises COM errors (E_FAIL "Handset already connected", "Could not create
// worker thread", or the transport's creation failure after recording "Cannot create
// transport"). Nothing thrown on the worker thread leaves it: passes catch and report. A
// failure that lasts (a device that cannot be opened, a database that is away) is written
// once, naming the slot and the port or data source, and its end once with the number of
// failed passes; differing failures are written at most 10 in a row per loop
// (LastingFailureThrottle).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/EngineTypes.h"
#include "engine/incoming/StoredMessageMemory.h"
#include "engine/incoming/WaitingTexts.h"
#include "engine/queue/JobSource.h"
#include "engine/scripts/ScriptParameters.h"
#include "foundation/errors/LastingCondition.h"
#include "foundation/sync/CMutex.h"
#include "platform/sync/StopRequest.h"

class CDBConnectionDispensor;
class CDeliveryReport;
class CSMSMessage;
class CSMSTextMessage;
class IncomingTables;
class CMessageEndpoint;
class CSMSTransport;
class CSmartRouting;
class CHandsets;
class CSystemConfiguration;
class ITransportFailureListener;
class QueuedOutgoingJobs;

// Waits of the poll loops, in milliseconds. The defaults are the system's; tests shorten them.
struct HandsetTimings {
  uint32_t pollMs = 1500;              // between two passes of an enabled slot
  uint32_t disabledMs = 10000;         // between two passes of a disabled slot
  uint32_t databaseFailureMs = 60000;  // after a database failure, or a job that failed unsent
  // A row of the outgoing queue table claimed by a server whose heartbeat has not moved for
  // this long (while the database was reachable) goes back to pending.
  int32_t strandedClaimSeconds = 20;
  // How long a script URL may take to answer before the script counts as not ran.
  uint32_t scriptTimeoutMs = 30000;
  // The health monitor counts a failed handset as working again no earlier than this after
  // its failure.
  int32_t transportRecoveryHoldSeconds = 60;
  // How long Start waits for the workers of a Stop that is still finishing; kept below a bus
  // caller's reply time-out.
  uint32_t stopFinishWaitMs = 20000;
  // How long a stop lets the workers go on sending the direct-mode jobs in hand before it
  // aborts them; with the workers' end (30 s at most) it stays within the service manager's
  // stop time-out (90 s).
  uint32_t stopDrainMs = 20000;
  // A queued job that ends within this time after it was taken counts as quick: the worker then
  // claims a few rows at a time (QueuedOutgoingJobs).
  uint32_t quickJobMs = 250;
  // The quiet time of the slot's lasting conditions that pass and fail by turns (received texts
  // that wait on the device).
  LastingCondition::Clock::duration conditionQuiet = LastingCondition::kQuiet;
};

class CHandset {
 public:
  CHandset(int32_t number, CSystemConfiguration& configuration, CHandsets& handsets,
           HandsetTimings timings = {});
  virtual ~CHandset();
  CHandset(const CHandset&) = delete;
  CHandset& operator=(const CHandset&) = delete;

  // Main thread.
  void Connect();
  // Abort request to the transport and the stop event; does not wait.
  void SignalStop();
  // The start of a stop that lets the worker finish the direct-mode jobs it can take: it takes
  // no queue rows any more (it goes on writing the queue outcomes it could not write) and ends
  // once the mailbox holds no job for it and no outcome waits, or at `deadline` (after the job
  // in hand). Does not wait; SignalStop still ends the worker at once.
  void BeginDrain(std::chrono::steady_clock::time_point deadline);
  // True when the worker thread has ended (or never ran); false on a time-out.
  bool WaitForDisconnect(uint32_t timeoutMs);
  void RequestRefresh();
  void SetFailureListener(ITransportFailureListener* listener);
  // Ends the wait between two ordinary passes, so that a posted job is taken at once.
  void WakeForJob();

  int32_t GetNumber() const { return m_number; }
  EnumHandsetStatus GetStatus();
  std::string GetErrorText();
  int64_t GetFailureTime();
  std::string GetStatusText();
  bool IsEnabled() const { return m_enabled.load(); }
  void GetSignalStrengthInformation(bool& available, int32_t& percent);

  // Worker thread (and the transport it drives).
  void SetStatus(EnumHandsetStatus status, const std::string& text);
  // True when the stop event is set; waits up to the time for it.
  bool WaitForStop(uint32_t milliseconds);
  // Runs `reader` on the configuration under the engine's shared configuration lock, so that
  // a refresh never changes it meanwhile. Keep no reference into it past the call.
  void ReadConfiguration(const std::function<void(CSystemConfiguration&)>& reader);

 private:
  struct Job {
    int32_t id = 0;
    std::string phoneNumber;
    int32_t messageType = 0;
    std::string text;
    int32_t retryCount = 0;
    // The source of a queued job; type 0 and empty in direct mode.
    JobSource source;
    // Taken from the queue table: its outcome goes there even when the queue was switched off
    // meanwhile.
    bool queued = false;
  };

  void GetHandsetSettings();
  void ApplyPendingRefresh();
  void WorkerThreadNS();
  bool IdleIfDisabled(uint32_t& waitMs, bool& wakeable);
  void EndPollLoop();
  void PollLoop_PerminentConnection();
  void PollLoop_TemporaryConnection();
  // The wait between two passes; a job post ends it when `wakeable`, the start of a drain
  // ends it, and a drain's deadline bounds it. True when stopping.
  bool WaitBetweenPasses(uint32_t milliseconds, bool wakeable);
  // True when a drain has begun and has nothing more for this worker: its deadline passed,
  // or the mailbox holds no direct-mode job that this slot would send, or in queued mode no
  // outcome waits to be written.
  bool DrainEnded();
  bool IsDraining();
  // The wait after a database failure: shorter while draining.
  uint32_t DatabaseFailureWaitMs();
  void DisconnectQuietly();
  // What a failing pass worked on, for its report: the slot with its transport type, and the
  // serial port of a device or the data source of a database that failed. Inside a catch block.
  std::string FailureSubject();
  // Whether a pass that completed did the slot's work, so that it shows a failure that lasted
  // has ended; a disabled slot's pass and a stopping worker's do not.
  bool WorkedThePass();
  // The current transport (null when none), taken under the status lock for a call from
  // another thread that is made without the lock.
  std::shared_ptr<CSMSTransport> SharedTransport();

  // Outgoing jobs.
  bool TakeNextJob(Job& job);
  void ProcessJob(Job& job, bool& attemptFlag);
  void JobReturn(const Job& job, EnumJobStatus failureStatus);
  void RecordJobStatus(const Job& job, EnumJobStatus status, int32_t messageReference);
  // A sent job's outcome and its sent notification: in one statement where that is built and
  // the notification needs nothing else (QueuedOutgoingJobs::RecordSentWithNotification), else
  // the notification stored and the outcome recorded as two steps. Throws as RecordJobStatus.
  void RecordSentJob(const Job& job, EnumJobStatus status, int32_t messageReference);
  std::string ProcessPhoneNumber(const std::string& phoneNumber);
  bool IsOutgoingQueueEnabled();
  int32_t MaximumSendRetries();
  // The worker's queued road, on the data source of the configuration as it is now.
  QueuedOutgoingJobs& QueuedJobs();
  // Where the worker stops taking queue jobs: the rows claimed ahead go back to pending. No
  // queue connection is made for it; none is used when nothing is held.
  void PutBackHeldJobs();
  struct DataSource {
    std::string dsn, user, password;
  };
  // The data source of the configuration as it is now.
  DataSource ConfiguredDataSource();

  // Incoming processing and notifications (incoming/CHandsetIncoming.cpp).
  // Lists the device's messages and handles each; true when it listed one that does not stay
  // there by design. A text that cannot be stored waits on the device (StoreOrLeaveWaiting)
  // while the rest of the listing is handled; a failure that is not the text's is thrown once
  // the listing is done.
  bool ProcessIncomingMessages();
  void StoreReceivedMessage(const CSMSTextMessage& message);
  // Stores a listed text; false when it stays on the device. A refusal of this row alone (no
  // Id left, the text's values) is the waiting texts' condition (WaitingTexts); any other
  // failure (the database's, the script's answer) is kept in `failure` when it is the pass's
  // first.
  bool StoreOrLeaveWaiting(const CSMSTextMessage& text, const std::string& key,
                           std::exception_ptr& failure);
  // False when the report is left on the device for a later pass (the server's identity on the
  // queue database not yet known).
  bool SettleDeliveryReport(const CDeliveryReport& report);
  // The report's look-up, outcome and notification in one statement where that is built and
  // the notification needs nothing else (no script); false when it was not settled so (not
  // built there, or the statement failed and was rolled back): the separate statements follow.
  bool SettleDeliveryReportAtOnce(const CDeliveryReport& report);
  void ReportMatchesNoJob(const CDeliveryReport& report);
  // False (reported under `function`) when the device refused.
  bool DeleteFromDevice(const CSMSMessage& message, const char* function);
  void DeleteStoredAgain(const CSMSMessage& message, const std::string& key, const char* function);
  // Stores a notification about the job when the configuration asks for it (fully queued
  // mode only). Never throws: failures go to the event log. The notification carries the job's
  // own values: its row may be gone by now (a newer sent row's clean-up deletes it).
  void StoreNotification(const Job& job, NotificationTypes type, int32_t errorCode,
                         const std::string& timeStamp, EnumJobStatus jobStatus);
  // Whether the configuration's switch asks for notifications of this type.
  bool NotificationWanted(NotificationTypes type);
  bool IsIncomingQueueEnabled();
  // Scripts (scripts/CHandsetScripts.cpp). True when the script ran, which takes the message
  // or notification; a failure of the answer's actions is reported and does not change that.
  bool CallSMSReceiveScript(const std::string& phoneNumber, const std::string& payload);
  void ParseSMSReceiveScriptResponse(const std::string& answer);
  bool CallNotificationScript(int32_t id, NotificationTypes type, const std::string& phoneNumber,
                              const std::string& payload, int32_t errorCode);
  // Runs the script that `script` reads from the configuration, through the configured HTTP
  // proxy; a stop ends the wait for a URL's answer, and the script then counts as not ran.
  bool InvokeScript(const std::function<std::string(CSystemConfiguration&)>& script,
                    const ScriptParameters& parameters, std::string& answer);
  // The worker's incoming and notification tables, on the data source configured now.
  IncomingTables& QueueTables();

  // Message log and reply routing (CHandsetMessageLog.cpp). Neither throws: failures go to
  // the event log under `function`.
  void LogOutgoingMessage(const Job& job, const std::string& phoneNumber, const std::string& data,
                          EnumJobStatus status, bool sent, const std::string& function);
  // The worker's reply routing, on the data source the configuration names now.
  CSmartRouting& ReplyRouting();

  CSystemConfiguration& m_configuration;
  CHandsets& m_handsets;
  // Written under the status lock (by Connect before the worker starts, by the worker at its
  // end); the worker reads it without the lock.
  std::shared_ptr<CSMSTransport> m_transport;
  std::thread m_thread;
  bool m_threadRunning = false;  // a thread was started and its end not yet seen
  const HandsetTimings m_timings;

  // The stop event (manual reset) and the job wake-up, under one lock so that a wait can end
  // on either.
  std::mutex m_signalLock;
  std::condition_variable m_signalChanged;
  bool m_stopSignalled = false;
  bool m_jobPosted = false;
  bool m_drainRequested = false;
  std::chrono::steady_clock::time_point m_drainDeadline;
  bool m_threadEnded = true;
  // Set with the stop event, for the waits of other layers (a script URL's answer).
  platform::sync::StopRequest m_stopRequest;

  std::atomic<bool> m_enabled{false};
  const int32_t m_number;
  std::string m_transportType;
  bool m_incoming = false;
  bool m_outgoing = false;
  bool m_deliveryReports = false;
  uint32_t m_reconnectDelay = 0;
  bool m_reconnectDelayStored = false;
  // The delay when the slot stores none: the transport kind's (Connect sets it).
  uint32_t m_defaultReconnectDelay = 0;
  std::atomic<bool> m_refreshRequested{false};
  int32_t m_maxSendRetries = -1;  // -1: MaxSendRetries of the configuration

  CMutex m_statusLock;
  EnumHandsetStatus m_status = hsDisconnected;
  std::string m_statusText;
  int64_t m_failureTime = 0;
  ITransportFailureListener* m_failureListener = nullptr;

  // The queued outgoing road: made on the worker when queued mode is first used.
  std::unique_ptr<QueuedOutgoingJobs> m_queuedJobs;
  // Reply routing: made on the worker when first used, with its own connection.
  std::unique_ptr<CDBConnectionDispensor> m_routingDispensor;
  std::unique_ptr<CSmartRouting> m_replyRouting;
  // The incoming and notification tables: made on the worker when queued mode first needs them.
  std::unique_ptr<IncomingTables> m_incomingTables;
  // Messages stored but not deleted from the device, so that they are not stored again.
  StoredMessageMemory m_storedNotDeleted;
  // Received texts that the database refused: they wait on the device.
  WaitingTexts m_waitingTexts;
};
