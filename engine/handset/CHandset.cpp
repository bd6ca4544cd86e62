/*
 * Runs one handset slot on a worker thread of its own. Connect reads the settings, creates the
 * transport and starts the worker, which repeats passes of one of two poll loops, chosen by
 * whether the transport keeps a permanent connection. Other threads steer it through flags under
 * m_signalLock and read its state under m_statusLock. To end it, call SignalStop, or BeginDrain to
 * let outgoing work finish first, and then WaitForDisconnect, which joins the thread and makes
 * another Connect possible.
 */
#include "engine/handset/CHandset.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "engine/EngineErrors.h"
#include "engine/handset/CHandsets.h"
#include "engine/incoming/IncomingTables.h"
#include "engine/queue/IdReservation.h"
#include "engine/queue/QueuedOutgoingJobs.h"
#include "engine/routing/CSmartRouting.h"
#include "engine/transports/CSMSTransport.h"
#include "engine/transports/TransportFactory.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/errors/LastingFailureThrottle.h"
#include "platform/com/ComError.h"

using platform::com::ComError;

namespace {
// "Perminent": the loop's known label is spelled so.
constexpr const char* kPermanentLoop = "CHandset::PollLoop_PerminentConnection";
constexpr const char* kTemporaryLoop = "CHandset::PollLoop_TemporaryConnection";
constexpr const char* kSeeEventLog = "Errors have occurred, please check Event Log";
}  // namespace

CHandset::CHandset(int32_t number, CSystemConfiguration& configuration, CHandsets& handsets,
                   HandsetTimings timings)
    : m_configuration(configuration),
      m_handsets(handsets),
      m_timings(timings),
      m_number(number),
      m_waitingTexts(number, timings.conditionQuiet) {}

CHandset::~CHandset() {
  // Must come before the join, which would otherwise wait for a worker that nobody told to stop.
  SignalStop();
  // The engine waits for the workers before it destroys the collection; this join only guards
  // against a handset destroyed on its own.
  if (m_thread.joinable()) m_thread.join();
}

// Runs in Connect before the worker starts, and later on the worker itself when a refresh is due.
// A failed read is reported, not thrown, and leaves the slot disabled in both directions. An empty
// transport type becomes "Handset".
void CHandset::GetHandsetSettings() {
  try {
    std::string errorText;
    CConfigVelumoTransport slot(errorText);
    slot.Load(m_number);
    m_enabled = slot.IsEnabled();
    m_incoming = slot.IsIncoming();
    m_outgoing = slot.IsOutgoing();
    m_transportType = slot.GetTransport();
    m_reconnectDelay = static_cast<uint32_t>(slot.GetReconnectDelayAfterError());
    m_reconnectDelayStored = slot.IsReconnectDelayAfterErrorStored();
    m_deliveryReports = m_handsets.ReadConfiguration(
        [](CSystemConfiguration& c) { return c.UseDeliveryReports(); });
  } catch (...) {
    m_enabled = false;
    m_incoming = false;
    m_outgoing = false;
    ReportCurrentException("CHandset::GetHandsetSettings");
  }
  if (m_transportType.empty()) m_transportType = "Handset";
}

void CHandset::Connect() {
  // The flag is cleared only by WaitForDisconnect, so a worker that ended by itself must still be
  // waited for before the slot can connect again.
  if (m_threadRunning) ThrowCOMError(E_FAIL, "Handset already connected");
  {
    std::lock_guard<std::mutex> hold(m_signalLock);
    m_stopSignalled = false;
    m_jobPosted = false;
    m_drainRequested = false;
  }
  m_stopRequest.Reset();  // no worker runs, so nothing watches it
  GetHandsetSettings();
  m_maxSendRetries = -1;
  try {
    engine::CreatedTransport created =
        engine::CreateTransport(m_transportType, m_configuration, *this);
    created.transport->SetHandsetNumber(m_number);
    created.transport->RefreshConfiguration();
    // The limit of -1 set above stays for transports that use the configured retries; the others
    // get 2.
    if (!created.usesConfiguredRetries) m_maxSendRetries = 2;
    m_defaultReconnectDelay = created.defaultReconnectDelayMs;
    // The transport is published only once it has its number and configuration, so other threads
    // never get a half-prepared one. The worker reads m_transport without the lock, since it is
    // replaced only here, before a worker runs, and released only by the worker.
    CMutexLock hold(m_statusLock);
    m_transport = std::move(created.transport);
  } catch (...) {
    SetStatus(hsSystemFailure, "Cannot create transport");
    throw;
  }
  SetStatus(hsConnecting, "");
  try {
    {
      std::lock_guard<std::mutex> hold(m_signalLock);
      // Set before the thread starts: set afterwards, it could overwrite the end mark of a worker
      // that finished at once, and WaitForDisconnect would wait forever.
      m_threadEnded = false;
    }
    m_thread = std::thread([this] { WorkerThreadNS(); });
    m_threadRunning = true;
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> hold(m_signalLock);
      m_threadEnded = true;
    }
    SetStatus(hsSystemFailure, "Could not create worker thread");
    ThrowCOMError(E_FAIL, "Could not create worker thread");
  }
}

void CHandset::SignalStop() {
  if (m_threadRunning) {
    // The abort goes out before the stop flag, because a worker busy inside the transport does not
    // look at the flag until that call returns.
    if (auto transport = SharedTransport()) transport->AsynchronousAbortRequest(true);
  }
  m_stopRequest.Request();
  std::lock_guard<std::mutex> hold(m_signalLock);
  m_stopSignalled = true;
  m_signalChanged.notify_all();
}

// Flag and deadline change under one lock, so whoever sees the drain requested also sees its
// deadline. A worker waiting between passes wakes.
void CHandset::BeginDrain(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard<std::mutex> hold(m_signalLock);
  m_drainRequested = true;
  m_drainDeadline = deadline;
  m_signalChanged.notify_all();
}

bool CHandset::IsDraining() {
  std::lock_guard<std::mutex> hold(m_signalLock);
  return m_drainRequested;
}

// Asked after each pass. False while no drain is requested; true once the deadline has passed, the
// slot does not send, or no outgoing work is left. The signal lock is released before the queue or
// mailbox is asked, so that signals are not held up. If the question itself fails, the drain ends.
bool CHandset::DrainEnded() {
  {
    std::lock_guard<std::mutex> hold(m_signalLock);
    if (!m_drainRequested) return false;
    if (std::chrono::steady_clock::now() >= m_drainDeadline) return true;
  }
  try {
    if (!m_enabled || !m_outgoing) return true;
    // Queued: the drain lasts while an outcome waits to be written (a sent job whose status is
    // lost would be claimed and sent again).
    if (IsOutgoingQueueEnabled()) return !m_queuedJobs || !m_queuedJobs->HasUnwrittenOutcomes();
    return !m_handsets.GetOutgoingMailbox().HasNewFor(m_number);
  } catch (...) {
    return true;
  }
}

uint32_t CHandset::DatabaseFailureWaitMs() {
  // A drain is short: the outcomes it waits for are tried at every pass.
  return IsDraining() ? m_timings.pollMs : m_timings.databaseFailureMs;
}

// On a timeout it returns false and changes nothing, so it can be called again. Without a worker
// it returns true at once.
bool CHandset::WaitForDisconnect(uint32_t timeoutMs) {
  if (!m_threadRunning) return true;
  {
    std::unique_lock<std::mutex> hold(m_signalLock);
    auto ended = [this] { return m_threadEnded; };
    if (timeoutMs == INFINITE) {
      m_signalChanged.wait(hold, ended);
    } else if (!m_signalChanged.wait_for(hold, std::chrono::milliseconds(timeoutMs), ended)) {
      return false;
    }
  }
  m_thread.join();
  m_threadRunning = false;
  return true;
}

// Only sets a flag and wakes nobody: the worker applies it at the start of its next pass, for a
// disabled slot after the disabled wait.
void CHandset::RequestRefresh() { m_refreshRequested = true; }

void CHandset::SetFailureListener(ITransportFailureListener* listener) {
  CMutexLock hold(m_statusLock);
  m_failureListener = listener;
}

// The flag keeps a post that arrives in the middle of a pass: the next wakeable wait then ends at
// once instead of missing it.
void CHandset::WakeForJob() {
  std::lock_guard<std::mutex> hold(m_signalLock);
  m_jobPosted = true;
  m_signalChanged.notify_all();
}

EnumHandsetStatus CHandset::GetStatus() {
  CMutexLock hold(m_statusLock);
  return m_status;
}

std::string CHandset::GetErrorText() {
  CMutexLock hold(m_statusLock);
  return m_statusText;
}

int64_t CHandset::GetFailureTime() {
  CMutexLock hold(m_statusLock);
  return m_failureTime;
}

// The returned copy keeps the transport alive for the caller even if the worker lets go of it
// meanwhile. It is empty before a transport is created and after the worker has released it.
std::shared_ptr<CSMSTransport> CHandset::SharedTransport() {
  CMutexLock hold(m_statusLock);
  return m_transport;
}

void CHandset::ReadConfiguration(const std::function<void(CSystemConfiguration&)>& reader) {
  m_handsets.ReadConfiguration([&](CSystemConfiguration& configuration) { reader(configuration); });
}

std::string CHandset::GetStatusText() {
  EnumHandsetStatus status;
  std::shared_ptr<CSMSTransport> transport;
  {
    CMutexLock hold(m_statusLock);
    status = m_status;
    transport = m_transport;
  }
  // Asked outside the status lock, so a slow transport does not block threads that only want the
  // status.
  std::string transportError = transport ? transport->GetErrorMessage() : std::string();
  switch (status) {
    case hsDisabled:
      return "Disabled";
    case hsDeviceFailure:
      return transportError.empty() ? "Device Failed" : transportError;
    case hsSystemFailure:
      return "System Failure";
    case hsConnected:
      if (!transportError.empty()) return transportError;
      return transport && transport->IsPermanentConnection() ? "Connected" : "Waiting";
    case hsDisconnected:
      return "Disconnected";
    case hsConnecting:
      return "Connecting";
  }
  return "";
}

void CHandset::GetSignalStrengthInformation(bool& available, int32_t& percent) {
  available = false;
  percent = 0;
  if (!m_enabled) return;
  if (auto transport = SharedTransport())
    transport->GetSignalStrengthInformation(available, percent);
}

void CHandset::SetStatus(EnumHandsetStatus status, const std::string& text) {
  CMutexLock hold(m_statusLock);
  m_status = status;
  m_statusText = text;
  // The time is kept when the slot recovers, so it tells of the latest failure and not of a
  // present one.
  if (status == hsDeviceFailure || status == hsSystemFailure) m_failureTime = std::time(nullptr);
}

// Returns true when a stop is signalled and false when the time runs out; 0 only looks at the
// flag. INFINITE has its own branch, as it would otherwise count as a number of milliseconds.
bool CHandset::WaitForStop(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(m_signalLock);
  if (milliseconds == 0) return m_stopSignalled;
  auto stopped = [this] { return m_stopSignalled; };
  if (milliseconds == INFINITE) {
    m_signalChanged.wait(hold, stopped);
    return true;
  }
  return m_signalChanged.wait_for(hold, std::chrono::milliseconds(milliseconds), stopped);
}

bool CHandset::WaitBetweenPasses(uint32_t milliseconds, bool wakeable) {
  std::unique_lock<std::mutex> hold(m_signalLock);
  // The wait ends when the drain state changes, not while it is set. Otherwise each wait during a
  // drain would end at once and the loop would spin.
  const bool draining = m_drainRequested;
  auto due = [&] {
    return m_stopSignalled || (wakeable && m_jobPosted) || m_drainRequested != draining;
  };
  if (milliseconds > 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // With 300 ms left to the deadline, a wait of 1000 ms ends after 300.
    if (draining) until = std::min(until, m_drainDeadline);
    m_signalChanged.wait_until(hold, until, due);
  }
  // A post during the pass or the wait is consumed here: the next pass looks for jobs anyway.
  m_jobPosted = false;
  return m_stopSignalled;
}

void CHandset::ApplyPendingRefresh() {
  // The flag is cleared before the settings are read, so a request that comes during the read is
  // kept for the next pass. The transport object stays the same: a changed transport type takes
  // effect only at the next Connect.
  if (!m_refreshRequested.exchange(false)) return;
  GetHandsetSettings();
  m_transport->RefreshConfiguration();
}

// For use in catch blocks: a disconnect that fails too must not take the place of the error about
// to be rethrown.
void CHandset::DisconnectQuietly() {
  try {
    if (m_transport->IsConnected()) m_transport->Disconnect();
  } catch (...) {
  }
}

void CHandset::WorkerThreadNS() {
  try {
    if (m_transport->IsPermanentConnection()) {
      PollLoop_PerminentConnection();
    } else {
      PollLoop_TemporaryConnection();
    }
    // Declared outside the locked block, so if this is the last reference, the transport is
    // destroyed after the status lock is released.
    std::shared_ptr<CSMSTransport> ended;
    {
      CMutexLock hold(m_statusLock);
      ended = std::move(m_transport);
    }
  } catch (...) {
    // Every worker thread reports under this one known name, whatever the class.
    ReportCurrentException("CSMSEngine::WorkerThreadNS");
  }
  std::lock_guard<std::mutex> hold(m_signalLock);
  m_threadEnded = true;
  m_signalChanged.notify_all();
}

// Applies a pending refresh; a disabled slot then drops its connection and waits the disabled
// period, which a posted job does not cut short. True when the slot is disabled.
bool CHandset::IdleIfDisabled(uint32_t& waitMs, bool& wakeable) {
  ApplyPendingRefresh();
  if (m_enabled) return false;
  PutBackHeldJobs();
  SetStatus(hsDisabled, "");
  waitMs = m_timings.disabledMs;
  wakeable = false;
  if (m_transport->IsConnected()) m_transport->Disconnect();
  return true;
}

bool CHandset::WorkedThePass() {
  // A stopping worker takes no queue rows: its pass says nothing of the database.
  return !IsDraining();
}

// Call it only while an exception is being handled: it rethrows that exception to sort it by type,
// and without one the program would terminate. Comms and protocol errors fall through to the port,
// so a modem might read "handset 3 (GSM Modem), port /dev/ttyS0".
std::string CHandset::FailureSubject() {
  std::string subject = "handset " + std::to_string(m_number) + " (" + m_transportType + ")";
  try {
    throw;
  } catch (const CDatabase_com_error&) {
    return subject + ", data source " + ConfiguredDataSource().dsn;
  } catch (const CCommsException&) {
  } catch (const CProtocolException&) {
  } catch (...) {
    return subject;
  }
  // A device of the built-in transport: its serial port.
  if (m_transportType == "Handset" || m_transportType == "GSM Modem") {
    ReadConfiguration([&](CSystemConfiguration& configuration) {
      subject += ", port " + configuration.GetTransportConfiguration(m_number).GetCommPort();
    });
  }
  return subject;
}

void CHandset::PutBackHeldJobs() {
  if (m_queuedJobs) m_queuedJobs->PutBackHeld();
}

void CHandset::EndPollLoop() {
  PutBackHeldJobs();
  // Drops the text but keeps the status, which stays in place if the disconnect below throws.
  SetStatus(GetStatus(), "");
  if (m_transport->IsConnected()) m_transport->Disconnect();
  SetStatus(hsDisconnected, "");
}

void CHandset::PollLoop_PerminentConnection() {
  LastingFailureThrottle failures;
  for (;;) {
    // Both live outside the pass, so a handler can choose the next wait before it rethrows.
    uint32_t waitMs = m_timings.pollMs;
    bool wakeable = true;
    failures.Run(kPermanentLoop, [this] { return FailureSubject(); }, [&] {
      if (IdleIfDisabled(waitMs, wakeable)) return false;
      // The connection dropped here is opened again in the same pass by the next block. A pass
      // that connects does no other work; jobs and messages come from the next pass on.
      if (m_transport->IsConnected() && m_transport->IsReconnectRequired()) {
        m_transport->Disconnect();
      }
      if (!m_transport->IsConnected()) {
        PutBackHeldJobs();  // a connect may take long or fail for a while
        try {
          m_transport->Connect();
        } catch (const CCommsException&) {
          SetStatus(hsDeviceFailure, "");
          throw;
        }
      } else {
        try {
          if (m_outgoing) {
            Job job;
            if (TakeNextJob(job)) {
              bool attempt = false;
              ProcessJob(job, attempt);
              // More work may be waiting, so the next pass follows without a pause: ten queued
              // jobs go out in ten passes in a row.
              waitMs = 0;
            }
          } else {
            PutBackHeldJobs();  // the slot no longer sends
          }
          // A slot that receives lists the device's messages; any other slot tests its idle
          // connection.
          if (m_incoming || m_deliveryReports) {
            if (ProcessIncomingMessages()) waitMs = 0;
          } else {
            m_transport->TestConnection();
          }
          m_transport->PerformPeriodicTasks();
        } catch (const CCommsException&) {
          SetStatus(hsDeviceFailure, "");
          DisconnectQuietly();
          throw;
        } catch (const CProtocolException&) {
          SetStatus(hsDeviceFailure, "");
          DisconnectQuietly();
          throw;
        } catch (const NoIdLeft&) {
          // A new row that no Id is left for. The reservation says the lack once for its
          // table, and its end; the database itself answers, so the slot waits no longer than
          // its poll period and this pass ends no failure.
          SetStatus(hsSystemFailure, kSeeEventLog);
          return false;
        } catch (const CDatabase_com_error&) {
          // Only comms and protocol errors drop the connection. The device is not at fault here,
          // so it stays connected while the slot waits, and a posted job does not shorten that
          // wait.
          SetStatus(hsSystemFailure, "Cannot connect to database");
          waitMs = DatabaseFailureWaitMs();
          wakeable = false;
          throw;
        } catch (const ComError&) {
          SetStatus(hsSystemFailure, kSeeEventLog);
          throw;
        }
      }
      // Received texts that wait on the device (said in the event log) show as the slot's
      // trouble; it works on otherwise.
      if (m_waitingTexts.Any()) {
        SetStatus(hsSystemFailure, kSeeEventLog);
      } else {
        SetStatus(hsConnected, "");
      }
      m_transport->ClearErrorMessage();
      return WorkedThePass();
    });
    if (DrainEnded() || WaitBetweenPasses(waitMs, wakeable)) break;
  }
  EndPollLoop();
}

// Connects only once a job has been taken. After a job the next pass follows at once over the same
// connection, and the first pass that finds no job disconnects. Three waiting jobs thus share one
// connection, unless the transport asks for a disconnect in between.
void CHandset::PollLoop_TemporaryConnection() {
  LastingFailureThrottle failures;
  for (;;) {
    uint32_t waitMs = m_timings.pollMs;
    bool wakeable = true;
    failures.Run(kTemporaryLoop, [this] { return FailureSubject(); }, [&] {
      if (IdleIfDisabled(waitMs, wakeable)) return false;
      if (!m_outgoing) PutBackHeldJobs();  // the slot no longer sends
      try {
        Job job;
        if (m_outgoing && TakeNextJob(job)) {
          if (!m_transport->IsConnected()) {
            try {
              m_transport->Connect();
            } catch (...) {
              // The job is already taken, so it is handed back before the error leaves the pass.
              // The wait is the stored delay, even a stored 0, or else the transport's default,
              // and new jobs do not cut it short.
              JobReturn(job, jsErrPhoneCommsError);
              waitMs = m_reconnectDelayStored ? m_reconnectDelay : m_defaultReconnectDelay;
              wakeable = false;
              SetStatus(hsDeviceFailure, "");
              throw;
            }
            SetStatus(hsConnected, "");
          }
          bool attempt = false;
          try {
            ProcessJob(job, attempt);
          } catch (...) {
            // ProcessJob failed before it tried to send, so the slot pauses for the database
            // failure period. After a real attempt the normal poll wait stays.
            if (!attempt) {
              waitMs = m_timings.databaseFailureMs;
              wakeable = false;
            }
            throw;
          }
          waitMs = 0;
        } else if (m_transport->IsConnected()) {
          // A temporary connection is held only while there is work.
          m_transport->Disconnect();
        }
        if (m_transport->IsConnected() && m_transport->IsDisconnectRequired()) {
          m_transport->Disconnect();
        }
      } catch (const CDatabase_com_error&) {
        DisconnectQuietly();
        SetStatus(hsSystemFailure, "Cannot connect to database");
        waitMs = DatabaseFailureWaitMs();
        wakeable = false;
        throw;
      } catch (const ComError&) {
        SetStatus(hsDeviceFailure, "");
        DisconnectQuietly();
        throw;
      }
      // Also set when no connection is open; GetStatusText then shows "Waiting" for such a
      // transport.
      SetStatus(hsConnected, "");
      return WorkedThePass();
    });
    if (DrainEnded() || WaitBetweenPasses(waitMs, wakeable)) break;
  }
  EndPollLoop();
}
