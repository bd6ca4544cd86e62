/*
 * Turns a target's change of state into an e-mail. The base class calls back with the target and
 * its tags, the texts are looked up in m_config by target id, and SendAlertEmail joins them with
 * the current mail settings. Subjects, bodies and mail settings are read afresh for every alert,
 * whereas a target's enabled flag and repeat delay are handed to the base class and must be handed
 * over again after a reload.
 */
#include "foundation/health/CVelumoHealthMonitor.h"

#include "foundation/errors/CatchLadders.h"
#include "foundation/mail/CEmailSenderUsingTemplate.h"
#include "foundation/util/StringUtils.h"

// m_config is built with a reference to m_errorText, so m_errorText must stay declared before it:
// it is then constructed first and destroyed last.
CVelumoHealthMonitor::CVelumoHealthMonitor(Clock clock, EmailTimeouts timeouts)
    : CSystemHealthMonitor(std::move(clock)),
      m_config(std::make_unique<CVelumoHealthMonitorConfiguration>(m_errorText)),
      m_timeouts(timeouts) {
  // Loading comes first because until then each built-in target is disabled with a repeat delay of
  // 0.
  m_config->Load();
  ResetTargets();
}

// The monitor's thread reads the configuration and sends alerts through this class.
CVelumoHealthMonitor::~CVelumoHealthMonitor() { EndThread(); }

void CVelumoHealthMonitor::RefreshConfiguration() {
  m_config->Load();
  ApplyTargetSettings();
}

HealthMonitorTags CVelumoHealthMonitor::MakeSendFailureTags(const std::string& errorMessage,
                                                            const std::string& phoneNumber,
                                                            const std::string& textMessage,
                                                            int32_t messageId,
                                                            int32_t handsetNumber) {
  // The names must match the placeholders in the event texts: handsetNumber 3 goes in as Transport
  // "3" and replaces <Transport>.
  return {{"ErrorMessage", errorMessage},
          {"PhoneNumber", phoneNumber},
          {"TextMessage", textMessage},
          {"MessageId", std::to_string(messageId)},
          {"Transport", std::to_string(handsetNumber)}};
}

void CVelumoHealthMonitor::LoadTargets() {
  for (int id : m_config->GetTargetIds()) AddTarget(id, m_config->GetTargetInfo(id));
}

void CVelumoHealthMonitor::ApplyTargetSettings() {
  // These ids come from the base class, and m_config must know each of them, since GetTargetInfo
  // throws for an unknown id.
  for (int id : GetTargetIds()) {
    CVelumoHealthMonitorConfigurationTargetInfo info = m_config->GetTargetInfo(id);
    SetTargetSettings(id, info.m_enabled, info.m_repeatDelaySecs);
  }
}

bool CVelumoHealthMonitor::IsEnabled() { return m_config->GetEnabled(); }

DWORD CVelumoHealthMonitor::GetPollingPeriod() {
  return static_cast<DWORD>(m_config->GetPollingPeriod());
}

void CVelumoHealthMonitor::SendFailureAlert(const CSystemHealthMonitorTargetInfo& target, int, int,
                                            bool, const HealthMonitorTags& tags) {
  // Works on a copy, so a reload on another thread cannot change the texts while the mail is being
  // sent.
  CVelumoHealthMonitorConfigurationTargetInfo info = m_config->GetTargetInfo(target.m_id);
  SendAlertEmail(target, info.m_failureSubject, info.m_failureBody, tags);
}

void CVelumoHealthMonitor::SendRecoveredAlert(const CSystemHealthMonitorTargetInfo& target, int,
                                              int, bool, const HealthMonitorTags& tags) {
  CVelumoHealthMonitorConfigurationTargetInfo info = m_config->GetTargetInfo(target.m_id);
  SendAlertEmail(target, info.m_recoveredSubject, info.m_recoveredBody, tags);
}

void CVelumoHealthMonitor::SendAlertEmail(const CSystemHealthMonitorTargetInfo& target,
                                          const std::string& subject, const std::u16string& body,
                                          const HealthMonitorTags& tags) {
  CallWithEventLogLadder("CVelumoHealthMonitor::SendAlertEmail", [&] {
    const std::string server = m_config->GetSmtpServerAddress();
    const int32_t port = m_config->GetSmtpServerPort();
    const std::string username = m_config->GetSmtpServerUsername();
    const std::string password = m_config->GetSmtpServerPassword();
    const std::string to = m_config->GetToAddress();
    const std::string from = m_config->GetFromAddress();
    HealthMonitorTags filled = tags;
    // emplace leaves an existing entry alone, so a TargetDisplayName already among the caller's
    // tags wins.
    filled.emplace("TargetDisplayName", target.m_displayName);
    filled.emplace("TargetDescription", target.m_description);
    // The stop request lets EndThread break off a send that is waiting on a slow server.
    CEmailSenderUsingTemplate sender(server, port, username, password, m_log, m_timeouts,
                                     &GetStopRequest());
    std::vector<std::string> recipients;
    // Semicolons and commas both separate addresses: "a; b,,c" gives the three recipients a, b and
    // c.
    SplitString(to, ";,", recipients);
    sender.SendMessage(from, recipients, subject, body, filled);
  });
}
