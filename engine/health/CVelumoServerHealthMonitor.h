#pragma once
// The server's health monitor: the product monitor with the server's checks. Each poll asks
// the engine (target ServerOverall) and, when the engine is not failed, the eight handsets
// (target ServerSMSTransport); the handset workers report final send failures through
// ITransportFailureListener (event target ServerSMSSendFailure).
//
// Threads: CheckHealth on the monitor's thread; ReportSendFailure on handset workers, which
// only record the failure: the alert mail is sent from the monitor's thread. The transport
// table is the monitor thread's alone.
// Failures: the engine that cannot be asked counts as failed with "Unable to check Velumo
// Server status". Construction fails when the monitor's configuration cannot be loaded.

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "engine/transports/ITransportFailureListener.h"
#include "foundation/health/CVelumoHealthMonitor.h"

class CHandsets;
class IEngineStatus;

class CVelumoServerHealthMonitor : public CVelumoHealthMonitor, public ITransportFailureListener {
 public:
  // recoveryHoldSeconds: a handset that failed counts as working again no earlier than this
  // after its failure.
  CVelumoServerHealthMonitor(IEngineStatus& engine, CHandsets& handsets,
                             std::time_t recoveryHoldSeconds = 60, Clock clock = {},
                             EmailTimeouts timeouts = {});
  ~CVelumoServerHealthMonitor() override;

  void ReportSendFailure(const std::string& errorText, const std::string& phoneNumber,
                         const std::string& messageText, int32_t messageId,
                         int32_t handsetNumber) override;

  // True from SignalStop until the next Start: waits on the monitor's behalf give up.
  bool IsStopping() const;

 protected:
  void CheckHealth() override;
  // True when the engine failed.
  bool CheckEngine();
  void CheckTransports();

 private:
  struct TransportRecord {
    int state = htsUnknown;
    std::string statusText;
    std::string errorText;
  };
  // True when the handset newly failed.
  bool UpdateTransport(int32_t number, int newState, const std::string& statusText,
                       const std::string& errorText, std::time_t failureTime);
  std::time_t Now() const;

  IEngineStatus& m_engine;
  CHandsets& m_handsets;
  const std::time_t m_recoveryHoldSeconds;
  Clock m_now;
  std::map<int32_t, TransportRecord> m_transports;
};
