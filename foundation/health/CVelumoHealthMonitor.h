#pragma once
// The product's health monitor: settings and targets from CVelumoHealthMonitorConfiguration,
// alerts as e-mails built from each target's subject and body templates with the alert's tags
// filled in. CheckHealth is left to the server's and the e-mail gateway's monitors.
// An alert that cannot be mailed is reported to the event log (under
// "CVelumoHealthMonitor::SendAlertEmail") and dropped; monitoring goes on. Alerts are sent on
// the monitor's thread (see CSystemHealthMonitor).

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/health/CSystemHealthMonitor.h"
#include "foundation/health/CVelumoHealthMonitorConfiguration.h"
#include "foundation/mail/CEmailSender.h"

class CLogFile;

class CVelumoHealthMonitor : public CSystemHealthMonitor {
 public:
  // Loads the configuration (a failure leaves the constructor) and the targets.
  explicit CVelumoHealthMonitor(Clock clock = {}, EmailTimeouts timeouts = {});
  ~CVelumoHealthMonitor() override;

  // Re-reads the settings and applies each target's Enabled and RepeatDelaySecs.
  void RefreshConfiguration();
  CVelumoHealthMonitorConfiguration& GetConfiguration() { return *m_config; }

  // ErrorMessage, PhoneNumber, TextMessage, MessageId and Transport (numbers in decimal).
  static HealthMonitorTags MakeSendFailureTags(const std::string& errorMessage,
                                               const std::string& phoneNumber,
                                               const std::string& textMessage, int32_t messageId,
                                               int32_t handsetNumber);

 protected:
  void LoadTargets() override;
  void ApplyTargetSettings() override;
  void SendFailureAlert(const CSystemHealthMonitorTargetInfo& target, int previousState,
                        int newState, bool repeat, const HealthMonitorTags& tags) override;
  void SendRecoveredAlert(const CSystemHealthMonitorTargetInfo& target, int previousState,
                          int newState, bool repeat, const HealthMonitorTags& tags) override;
  bool IsEnabled() override;
  DWORD GetPollingPeriod() override;

  void SendAlertEmail(const CSystemHealthMonitorTargetInfo& target, const std::string& subject,
                      const std::u16string& body, const HealthMonitorTags& tags);

 private:
  std::string m_errorText;
  std::unique_ptr<CVelumoHealthMonitorConfiguration> m_config;
  CLogFile* m_log = nullptr;  // alert e-mails are not traced
  EmailTimeouts m_timeouts;
};
