#pragma once
// The health-monitor settings of the product: the values of the SystemHealthMonitor sub-key
// of the product key, and the six built-in monitoring targets (server and e-mail gateway)
// with their alert texts and the settings stored per target ("MonitoringTarget" + name +
// Enabled, RepeatDelaySecs, Subj/Body for event targets, FailureSubj, FailureBody,
// RecoveredSubj, RecoveredBody for state targets). Bodies are stored with each line break as
// backslash-n and held as UTF-16 text with real line feeds. The SMTP password is a protected
// value.
// Thread rules: Load, LoadSaveValues, GetTargetInfo and the getters take the configuration's
// mutex, so a reload on one thread never shows another thread half-loaded values; the polling
// period and the port are read without it.

#include <cstdint>
#include <map>
#include <string>

#include "foundation/config/CConfigReg.h"
#include "foundation/health/CVelumoHealthMonitorConfigurationTargetInfo.h"

constexpr int kTargetServerOverall = 0x1001;
constexpr int kTargetServerSMSTransport = 0x1002;
constexpr int kTargetServerSMSSendFailure = 0x1003;
constexpr int kTargetEmailOutboundProcessor = 0x2001;
constexpr int kTargetEmailInboundProcessor = 0x2002;
constexpr int kTargetEmailUnableToSendEmail = 0x2003;

class CVelumoHealthMonitorConfiguration : public CConfigReg {
 public:
  // Builds the built-in targets (disabled, no repeat until Load).
  explicit CVelumoHealthMonitorConfiguration(std::string& ownerErrorText);
  ~CVelumoHealthMonitorConfiguration() override;

  // Opens SystemHealthMonitor below the product key (the owner's error text reads "Could not
  // open Velumo SystemHealthMonitor configuration" when it cannot) and reads every value.
  void Load() override;
  // Reads (load true) or writes the eight global values.
  void LoadSaveValues(bool load);

  // A copy; E_FAIL "CVelumoHealthMonitorConfigurationTargetInfo::GetTargetInfo - TargetId
  // Invalid" for an unknown id.
  CVelumoHealthMonitorConfigurationTargetInfo GetTargetInfo(int id);
  std::vector<int> GetTargetIds();

  bool GetEnabled();
  std::string GetSmtpServerAddress();
  std::string GetSmtpServerUsername();
  std::string GetSmtpServerPassword();
  std::string GetToAddress();
  std::string GetFromAddress();
  int32_t GetPollingPeriod() const { return m_pollingPeriod; }
  int32_t GetSmtpServerPort() const { return m_smtpPort; }

  // For editing; written by LoadSaveValues(false).
  void SetEnabled(bool enabled);
  void SetPollingPeriod(int32_t milliseconds);
  void SetSmtpServer(const std::string& address, int32_t port, const std::string& username,
                     const std::string& password);
  void SetAddresses(const std::string& to, const std::string& from);
  void SetSmtpServerAddress(const std::string& address);
  void SetSmtpServerUsername(const std::string& username);
  void SetSmtpServerPassword(const std::string& password);
  void SetToAddress(const std::string& address);
  void SetFromAddress(const std::string& address);
  void SetSmtpServerPort(int32_t port);
  // A target's switch and repeat delay, as the console edits them; an unknown id raises the
  // error of GetTargetInfo.
  void SetTargetSettings(int id, bool enabled, int repeatDelaySecs);

  // The console's write path: the eight global values, then SaveTargets. The key must be open
  // for writing (Load); a refused write raises its COM error, values before it stay written.
  void Save();
  // For every target in ascending id order: Enabled, RepeatDelaySecs, then Subj/Body (event
  // target) or FailureSubj, FailureBody, RecoveredSubj, RecoveredBody (state target); bodies
  // with their line feeds as held.
  void SaveTargets();

 private:
  void LoadTargetValues();

  bool m_enabled = false;
  int32_t m_pollingPeriod = 30000;
  std::string m_smtpServer;
  int32_t m_smtpPort = 25;
  std::string m_username;
  std::string m_password;
  std::string m_toAddress;
  std::string m_fromAddress;
  std::map<int, CVelumoHealthMonitorConfigurationTargetInfo> m_targets;
};
