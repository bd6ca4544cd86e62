/*
 * Keeps the alert settings and the built-in targets in memory, between the registry key and the
 * monitor or an editor. The constructor fills m_targets with fixed ids and default texts; Load
 * then opens the key and overlays what is stored, first the global values, then each target's. The
 * setters change memory only, and Save writes everything back through the key that Load opened.
 * Value names are composed from the target's name and kind in both LoadTargetValues and
 * SaveTargets, so the two must change together.
 */
#include "foundation/health/CVelumoHealthMonitorConfiguration.h"

#include "foundation/config/CConfigVelumo.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

namespace {

// The angle-bracket names stay in the text as held here and are replaced only when an alert is
// sent.
const std::u16string kGeneralRecoveredBody =
    u"\nMonitored Item:\n<TargetDisplayName>\n\nDescription:\nPrevious error condition has now "
    u"been cleared\n\n";

// Puts the description between the fixed parts: FailureBody(u"X") has "Description:", X and "Error
// Message:" on successive lines, with a blank line after X. The text of <ErrorMessage> comes from
// the alert's tags.
std::u16string FailureBody(const char16_t* description) {
  return std::u16string(u"\nMonitored Item:\n<TargetDisplayName>\n\nDescription:\n") + description +
         u"\n\nError Message:\n<ErrorMessage>\n\n";
}

// Sets up one target with each text stored twice, as the value in use and as the default that
// LoadTargetValues falls back on. Keeping the defaults apart means a second Load after a stored
// text was deleted returns to the built-in text and not to the one loaded before.
CVelumoHealthMonitorConfigurationTargetInfo Target(
    int id, int kind, const char* name, const char* displayName, const char* description,
    const char* failureSubject, std::u16string failureBody, const char* recoveredSubject,
    std::u16string recoveredBody, std::vector<std::string> tags) {
  CVelumoHealthMonitorConfigurationTargetInfo t;
  t.m_id = id;
  t.m_kind = kind;
  t.m_name = name;
  t.m_displayName = displayName;
  t.m_description = description;
  t.m_enabled = false;
  t.m_repeatDelaySecs = 0;
  t.m_defaultFailureSubject = t.m_failureSubject = failureSubject;
  // The chain runs from right to left: the text is moved into the body in use, then copied from
  // there into the default.
  t.m_defaultFailureBody = t.m_failureBody = std::move(failureBody);
  t.m_defaultRecoveredSubject = t.m_recoveredSubject = recoveredSubject;
  t.m_defaultRecoveredBody = t.m_recoveredBody = std::move(recoveredBody);
  t.m_tags = std::move(tags);
  return t;
}

// Turns the two characters backslash and n into one line feed, so the 12 stored characters of
// Line1\nLine2 become 11. Text that already holds real line feeds, such as a built-in default,
// passes through unchanged.
std::u16string FromStoredBody(const std::u16string& stored) {
  return ReplaceAllWide(stored, u"\\n", u"\n");
}

}  // namespace

CVelumoHealthMonitorConfiguration::CVelumoHealthMonitorConfiguration(std::string& ownerErrorText)
    : CConfigReg(ownerErrorText) {
  const std::vector<std::string> general = {"ErrorMessage", "TargetDisplayName"};
  // The elements of a braced list are const, so t is a copy, and it is this copy that is moved
  // into the map. Ids must be unique, because emplace silently ignores a second target with the
  // same id. An event target has empty recovery texts.
  for (auto t : {
           Target(kTargetServerOverall, htkState, "ServerOverall", "Velumo Server: Overall Status",
                  "Generated when there is a general failure of the Velumo Server",
                  "Velumo System Failure", FailureBody(u"The Velumo Server has a general failure"),
                  "Velumo System Recovered", kGeneralRecoveredBody, general),
           Target(kTargetServerSMSTransport, htkState, "ServerSMSTransport",
                  "Velumo Server: SMS Transport Status",
                  "Generated when an SMS Transport has failed", "Velumo Transport Failure",
                  FailureBody(u"One or more SMS Transports have failures"),
                  "Velumo Transport Recovered",
                  u"\nMonitored Item:\n<TargetDisplayName>\n\nDescription:\nPrevious SMS Transport "
                  u"error conditions have now been cleared\n\n",
                  general),
           Target(kTargetEmailOutboundProcessor, htkState, "EmailOutboundProcessor",
                  "Velumo Email Gateway: Email->SMS Processor Status",
                  "Generated when there is a general failure of the Email to SMS Gateway",
                  "Velumo Email to SMS Gateway Failure",
                  FailureBody(u"Velumo Email to SMS Gateway has a failure"),
                  "Velumo Email to SMS Gateway Recovered", kGeneralRecoveredBody, general),
           Target(kTargetEmailInboundProcessor, htkState, "EmailInboundProcessor",
                  "Velumo Email Gateway: SMS->Email Processor Status",
                  "Generated when there is a general failure of the SMS to Email Gateway",
                  "Velumo SMS to Email Gateway Failure",
                  FailureBody(u"Velumo SMS to Email Gateway has a failure"),
                  "Velumo SMS to Email Gateway Recovered", kGeneralRecoveredBody, general),
           Target(kTargetServerSMSSendFailure, htkEvent, "ServerSMSSendFailure",
                  "Velumo Server: Send SMS Message Failure",
                  "Generated when Velumo Server is unable to send an SMS message",
                  "Velumo System Failure - Unable to send SMS message",
                  u"\nMonitored Item:\n<TargetDisplayName>\n\nDescription:\nVelumo was unable to "
                  u"send the following SMS message\nMessageId:  <MessageId>\nTransport:  "
                  u"<Transport>\nTo:         <PhoneNumber>\n\nError Message:\n<ErrorMessage>\n\n",
                  "", u"",
                  {"MessageId", "Transport", "PhoneNumber", "TextMessage", "ErrorMessage",
                   "TargetDisplayName", "TargetDescription"}),
           Target(kTargetEmailUnableToSendEmail, htkEvent, "EmailUnableToSendEmail",
                  "Velumo Email Gateway: Send Email Failure",
                  "Generated when the Velumo Email Gateway is unable to send an Email message",
                  "Velumo System Failure - Unable to send Email message",
                  u"\nMonitored Item:\n<TargetDisplayName>\n\nVelumo was unable to send an Email "
                  u"message:\nTo Address:    <EmailTo>\n\nError Message:\n<ErrorMessage>\n\nThis "
                  u"is email was generated in relation to the following SMS message:\nTransport:  "
                  u"   <Transport>\nFrom:          <PhoneNumber>\n\n",
                  "", u"",
                  {"EmailTo", "Transport", "PhoneNumber", "TextMessage", "ErrorMessage",
                   "TargetDisplayName", "TargetDescription"}),
       })
    m_targets.emplace(t.m_id, std::move(t));
}

CVelumoHealthMonitorConfiguration::~CVelumoHealthMonitorConfiguration() = default;

void CVelumoHealthMonitorConfiguration::Load() {
  // Load can run again on a live object (RefreshConfiguration does this), so the key of the
  // previous run is closed before it is opened anew.
  CloseKey();
  try {
    OpenKey(HKEY_LOCAL_MACHINE,
            std::string(CConfigVelumo::kProductKeyPath) + "\\SystemHealthMonitor");
  } catch (...) {
    // Only the owner's text is set here; the original exception travels on to the caller, and the
    // values in memory stay as they were.
    m_sOwnerErrorText = "Could not open Velumo SystemHealthMonitor configuration";
    throw;
  }
  LoadSaveValues(true);
  LoadTargetValues();
}

// One function holds both directions so that the value names stand side by side; a name changed in
// one half must be changed in the other. The key must already be open.
void CVelumoHealthMonitorConfiguration::LoadSaveValues(bool load) {
  CMutexLock lock(m_mutex);
  if (load) {
    // The last argument but one is the value taken when nothing is stored: monitoring off, a poll
    // every 30000 ms, port 25 and empty strings.
    m_enabled = GetBoolParameter(m_hKey, "SystemHealthMonitorEnabled", true, false, false);
    m_pollingPeriod =
        GetIntParameter(m_hKey, "SystemHealthMonitorPollingPeriod", true, 30000, false);
    m_smtpServer = GetParameter(m_hKey, "EmailAlertsSmtpServerAddress", true, "", false);
    m_smtpPort = GetIntParameter(m_hKey, "EmailAlertsSmtpServerPort", true, 25, false);
    m_username = GetParameter(m_hKey, "EmailAlertsSmtpServerUsername", true, "", false);
    // The password goes through the protected calls in both directions; a plain read of this value
    // does not give the password.
    m_password = GetProtectedParameter(m_hKey, "EmailAlertsSmtpServerPassword", true, "", false);
    m_toAddress = GetParameter(m_hKey, "EmailAlertsToAddress", true, "", false);
    m_fromAddress = GetParameter(m_hKey, "EmailAlertsFromAddress", true, "", false);
    return;
  }
  SetBoolParameter(m_hKey, "SystemHealthMonitorEnabled", m_enabled);
  SetIntParameter(m_hKey, "SystemHealthMonitorPollingPeriod", m_pollingPeriod);
  SetParameter(m_hKey, "EmailAlertsSmtpServerAddress", m_smtpServer);
  SetIntParameter(m_hKey, "EmailAlertsSmtpServerPort", m_smtpPort);
  SetParameter(m_hKey, "EmailAlertsSmtpServerUsername", m_username);
  SetProtectedParameter(m_hKey, "EmailAlertsSmtpServerPassword", m_password);
  SetParameter(m_hKey, "EmailAlertsToAddress", m_toAddress);
  SetParameter(m_hKey, "EmailAlertsFromAddress", m_fromAddress);
}

// Builds each value name from a prefix, the target's name and a suffix: ServerOverall reads
// "MonitoringTargetServerOverallEnabled". Renaming a target therefore cuts it off from its stored
// settings.
void CVelumoHealthMonitorConfiguration::LoadTargetValues() {
  CMutexLock lock(m_mutex);
  for (auto& [id, t] : m_targets) {
    const std::string n = "MonitoringTarget" + t.m_name;
    // The kind decides both defaults and names. Without stored values, a state target is on and
    // repeats after 3600 seconds, while an event target is off with a delay of 0.
    const bool state = t.m_kind == htkState;
    t.m_enabled = GetBoolParameter(m_hKey, n + "Enabled", true, state, false);
    t.m_repeatDelaySecs =
        GetIntParameter(m_hKey, n + "RepeatDelaySecs", true, state ? 3600 : 0, false);
    // A state target reads "FailureSubj" because it has a recovery counterpart; an event target
    // has one pair of texts and reads plain "Subj".
    t.m_failureSubject = GetParameter(m_hKey, n + (state ? "FailureSubj" : "Subj"), true,
                                      t.m_defaultFailureSubject, false);
    t.m_failureBody = FromStoredBody(GetWideParameter(m_hKey, n + (state ? "FailureBody" : "Body"),
                                                      true, t.m_defaultFailureBody, false));
    // Event targets have no recovery values in the registry, so theirs stay empty as built.
    if (!state) continue;
    t.m_recoveredSubject =
        GetParameter(m_hKey, n + "RecoveredSubj", true, t.m_defaultRecoveredSubject, false);
    t.m_recoveredBody = FromStoredBody(
        GetWideParameter(m_hKey, n + "RecoveredBody", true, t.m_defaultRecoveredBody, false));
  }
}

CVelumoHealthMonitorConfigurationTargetInfo CVelumoHealthMonitorConfiguration::GetTargetInfo(
    int id) {
  // The copy is made while the lock is held, so the caller can use the texts after a reload has
  // replaced them. If the id is unknown, unwinding releases the lock.
  CMutexLock lock(m_mutex);
  auto it = m_targets.find(id);
  if (it == m_targets.end())
    ThrowCOMError(E_FAIL,
                  "CVelumoHealthMonitorConfigurationTargetInfo::GetTargetInfo - TargetId Invalid");
  return it->second;
}

std::vector<int> CVelumoHealthMonitorConfiguration::GetTargetIds() {
  CMutexLock lock(m_mutex);
  std::vector<int> ids;
  // The map is ordered by key, so ids come out ascending: the server targets from 0x1001, then the
  // gateway targets from 0x2001.
  for (const auto& [id, t] : m_targets) ids.push_back(id);
  return ids;
}

bool CVelumoHealthMonitorConfiguration::GetEnabled() {
  CMutexLock lock(m_mutex);
  return m_enabled;
}

// Like the other string getters, returns by value: a reference would outlive the lock and could be
// read while a reload assigns the string.
std::string CVelumoHealthMonitorConfiguration::GetSmtpServerAddress() {
  CMutexLock lock(m_mutex);
  return m_smtpServer;
}

std::string CVelumoHealthMonitorConfiguration::GetSmtpServerUsername() {
  CMutexLock lock(m_mutex);
  return m_username;
}

std::string CVelumoHealthMonitorConfiguration::GetSmtpServerPassword() {
  CMutexLock lock(m_mutex);
  return m_password;
}

std::string CVelumoHealthMonitorConfiguration::GetToAddress() {
  CMutexLock lock(m_mutex);
  return m_toAddress;
}

std::string CVelumoHealthMonitorConfiguration::GetFromAddress() {
  CMutexLock lock(m_mutex);
  return m_fromAddress;
}

void CVelumoHealthMonitorConfiguration::SetEnabled(bool enabled) {
  CMutexLock lock(m_mutex);
  m_enabled = enabled;
}

void CVelumoHealthMonitorConfiguration::SetPollingPeriod(int32_t milliseconds) {
  CMutexLock lock(m_mutex);
  m_pollingPeriod = milliseconds;
}

// All four values change under one lock, so a LoadSaveValues(false) on another thread cannot write
// the new address with the old password.
void CVelumoHealthMonitorConfiguration::SetSmtpServer(const std::string& address, int32_t port,
                                                      const std::string& username,
                                                      const std::string& password) {
  CMutexLock lock(m_mutex);
  m_smtpServer = address;
  m_smtpPort = port;
  m_username = username;
  m_password = password;
}

// The recipient list is kept as one string with its separators and is split only when an alert is
// sent.
void CVelumoHealthMonitorConfiguration::SetAddresses(const std::string& to,
                                                     const std::string& from) {
  CMutexLock lock(m_mutex);
  m_toAddress = to;
  m_fromAddress = from;
}

void CVelumoHealthMonitorConfiguration::SetSmtpServerAddress(const std::string& address) {
  CMutexLock lock(m_mutex);
  m_smtpServer = address;
}

void CVelumoHealthMonitorConfiguration::SetSmtpServerUsername(const std::string& username) {
  CMutexLock lock(m_mutex);
  m_username = username;
}

void CVelumoHealthMonitorConfiguration::SetSmtpServerPassword(const std::string& password) {
  CMutexLock lock(m_mutex);
  m_password = password;
}

void CVelumoHealthMonitorConfiguration::SetToAddress(const std::string& address) {
  CMutexLock lock(m_mutex);
  m_toAddress = address;
}

void CVelumoHealthMonitorConfiguration::SetFromAddress(const std::string& address) {
  CMutexLock lock(m_mutex);
  m_fromAddress = address;
}

void CVelumoHealthMonitorConfiguration::SetSmtpServerPort(int32_t port) { m_smtpPort = port; }

// Changes the configuration's copy alone. A later Load replaces it with the stored values unless
// SaveTargets has run, and a running monitor goes on with its old settings until
// ApplyTargetSettings passes the new ones to the base class.
void CVelumoHealthMonitorConfiguration::SetTargetSettings(int id, bool enabled,
                                                          int repeatDelaySecs) {
  CMutexLock lock(m_mutex);
  auto it = m_targets.find(id);
  if (it == m_targets.end())
    ThrowCOMError(E_FAIL,
                  "CVelumoHealthMonitorConfigurationTargetInfo::GetTargetInfo - TargetId Invalid");
  it->second.m_enabled = enabled;
  it->second.m_repeatDelaySecs = repeatDelaySecs;
}

// Neither step holds the mutex for the other; each takes it for its own part of the values.
void CVelumoHealthMonitorConfiguration::Save() {
  LoadSaveValues(false);
  SaveTargets();
}

// Writes the values in use, so after the first save the built-in texts are stored as well, and a
// later change of a default no longer reaches that installation.
void CVelumoHealthMonitorConfiguration::SaveTargets() {
  CMutexLock lock(m_mutex);
  for (const auto& [id, t] : m_targets) {
    const std::string n = "MonitoringTarget" + t.m_name;
    SetBoolParameter(m_hKey, n + "Enabled", t.m_enabled);
    SetIntParameter(m_hKey, n + "RepeatDelaySecs", t.m_repeatDelaySecs);
    if (t.m_kind == htkEvent) {
      SetParameter(m_hKey, n + "Subj", t.m_failureSubject);
      // The body goes out with real line feeds, not as backslash-n. Loading it again gives the
      // same text, since FromStoredBody has nothing to replace.
      SetWideParameter(m_hKey, n + "Body", t.m_failureBody);
    } else if (t.m_kind == htkState) {
      SetParameter(m_hKey, n + "FailureSubj", t.m_failureSubject);
      SetWideParameter(m_hKey, n + "FailureBody", t.m_failureBody);
      SetParameter(m_hKey, n + "RecoveredSubj", t.m_recoveredSubject);
      SetWideParameter(m_hKey, n + "RecoveredBody", t.m_recoveredBody);
    }
  }
}
