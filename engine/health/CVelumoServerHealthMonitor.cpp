/*
 * Turns the state of the engine and its handsets into health target reports. Each check asks the
 * engine first and looks at the handsets only if the engine has not failed. Handset states pass
 * through a record per transport, which delays recovery, and the failed records are joined into
 * one message for a single transport target. Send failures arrive separately through
 * ReportSendFailure.
 */
#include "engine/health/CVelumoServerHealthMonitor.h"

#include "engine/handset/CHandsets.h"
#include "engine/health/IEngineStatus.h"

// The base is initialised before the members, so it copies the clock before m_now takes it by
// move.
CVelumoServerHealthMonitor::CVelumoServerHealthMonitor(IEngineStatus& engine, CHandsets& handsets,
                                                       std::time_t recoveryHoldSeconds, Clock clock,
                                                       EmailTimeouts timeouts)
    : CVelumoHealthMonitor(clock, timeouts),
      m_engine(engine),
      m_handsets(handsets),
      m_recoveryHoldSeconds(recoveryHoldSeconds),
      m_now(std::move(clock)) {
  ResetTargets();
}

// Ended here because m_transports and the other members of this class are gone by the time the
// base destructor runs.
CVelumoServerHealthMonitor::~CVelumoServerHealthMonitor() { EndThread(); }

std::time_t CVelumoServerHealthMonitor::Now() const { return m_now ? m_now() : std::time(nullptr); }

bool CVelumoServerHealthMonitor::IsStopping() const { return GetStopRequest().IsRequested(); }

void CVelumoServerHealthMonitor::ReportSendFailure(const std::string& errorText,
                                                   const std::string& phoneNumber,
                                                   const std::string& messageText,
                                                   int32_t messageId, int32_t handsetNumber) {
  ReportTargetState(
      kTargetServerSMSSendFailure, htsFailed,
      MakeSendFailureTags(errorText, phoneNumber, messageText, messageId, handsetNumber), false);
}

void CVelumoServerHealthMonitor::CheckHealth() {
  // While the engine is failed, the transport records and their target keep their last state.
  if (!CheckEngine()) CheckTransports();
}

bool CVelumoServerHealthMonitor::CheckEngine() {
  bool failed = false;
  std::string message;
  EnumEngineStatus status = esUninitialised;
  if (FAILED(m_engine.GetStatus(&status))) {
    failed = true;
    message = "Unable to check Velumo Server status";
  } else if (status == esFailure) {
    failed = true;
    if (FAILED(m_engine.GetErrorMessage(&message))) {
      message = "Unable to get further error information";
    }
  }
  ReportTargetStateWithMessage(kTargetServerOverall, failed ? htsFailed : htsWorking, message,
                               false);
  return failed;
}

void CVelumoServerHealthMonitor::CheckTransports() {
  bool newlyFailed = false;
  for (int32_t number = 1; number <= m_handsets.GetHandsetCount(); ++number) {
    CHandset& handset = m_handsets.GetHandset(number);
    const EnumHandsetStatus status = handset.GetStatus();
    const bool failed = status == hsDeviceFailure || status == hsSystemFailure;
    if (UpdateTransport(number, failed ? htsFailed : htsWorking, handset.GetStatusText(),
                        handset.GetErrorText(),
                        static_cast<std::time_t>(handset.GetFailureTime()))) {
      newlyFailed = true;
    }
  }
  std::string message;
  // Built from the records rather than the live status, so a handset held as failed is still
  // listed. Two failures read like "Transport2:status(error), Transport5:status". Each failed
  // record adds text, so an empty message means that none is failed.
  for (const auto& [number, record] : m_transports) {
    if (record.state != htsFailed) continue;
    if (!message.empty()) message += ", ";
    message += "Transport" + std::to_string(number) + ":" + record.statusText;
    if (!record.errorText.empty()) message += "(" + record.errorText + ")";
  }
  ReportTargetStateWithMessage(kTargetServerSMSTransport, message.empty() ? htsWorking : htsFailed,
                               message, newlyFailed);
}

bool CVelumoServerHealthMonitor::UpdateTransport(int32_t number, int newState,
                                                 const std::string& statusText,
                                                 const std::string& errorText,
                                                 std::time_t failureTime) {
  TransportRecord& record = m_transports[number];
  // A recovery is ignored until the hold has passed since the last failure; a failure time of 0
  // means no hold. With a hold of 300 and a failure at 1000, a working handset stays failed at
  // 1200 and turns working at 1300. A handset that fails again meanwhile is not newly failed.
  if (newState == htsWorking && failureTime != 0 && Now() - failureTime < m_recoveryHoldSeconds) {
    return false;
  }
  // Must be compared before the record is overwritten below.
  const bool newlyFailed = newState == htsFailed && record.state != htsFailed;
  record.state = newState;
  record.statusText = statusText;
  record.errorText = errorText;
  return newlyFailed;
}
