/*
 * Moves the gateway's settings between the product key and the members of the configuration
 * object. One table in LoadSaveValues drives both directions for the single values, while the
 * seven report templates are held apart in m_reports and read by Load in a loop of their own. Load
 * has to run before anything is read from or written to the key, because it is the base class that
 * opens it. The members are shared between threads under m_mutex. The report getters take that
 * lock and then call Report, which only checks the index and takes no lock itself.
 */
#include "emailgw/config/CEmailGWConfiguration.h"

#include <variant>

#include "foundation/config/SecretSettings.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"

namespace {

struct TemplateDefault {
  const char* key;
  const char* subject;
  const char* body;
};
// The position of a row is its ReportIndex, so rows and enum values must keep the same order. Row
// 4, for example, is kReportIncomingMessage with the key "EmailGWIncomingReportIM".
const TemplateDefault kTemplates[CEmailGWConfiguration::kReportCount] = {
    {"EmailGWOutgoingReportMS", "Report: <PhoneNumber>",
     "This is confirmation that your message has been sent.\r\n\r\nPhone Number: "
     "<PhoneNumber>\r\n\r\nMessage:\r\n<TextMessage>\r\n"},
    {"EmailGWOutgoingReportSF", "Report: <PhoneNumber>",
     "An error occured whilst sending the following SMS message.\r\n\r\nPhone Number: "
     "<PhoneNumber>\r\n\r\nError:\r\n<ErrorMessage>\r\n\r\nMessage:\r\n<TextMessage>\r\n"},
    {"EmailGWOutgoingReportMD", "Report: <PhoneNumber>",
     "This is confirmation that your message has been delivered.\r\n\r\nPhone Number: "
     "<PhoneNumber>\r\n\r\nMessage:\r\n<TextMessage>\r\n"},
    {"EmailGWOutgoingReportDF", "Report: <PhoneNumber>",
     "Delivery of the following message has failed.\r\n\r\nPhone Number: "
     "<PhoneNumber>\r\n\r\nMessage:\r\n<TextMessage>\r\n"},
    {"EmailGWIncomingReportIM", "<PhoneNumber>", "<TextMessage>"},
    {"EmailGWOutgoingReportSE", "Unable to process request",
     "An error occured whilst processing your email.\r\n\r\nError:\r\n<ErrorMessage>\r\n\r\n"
     "<ErrorResolution>\r\n"},
    {"EmailGWOutgoingReportERAC", "Unable to accept request",
     "It is not possible to accept requests from your email account.\r\n"},
};

}  // namespace

// Fills the templates with their built-in texts, so the reports have a subject and body even
// before Load. Plain texts such as the SMS template start empty and get their defaults only when
// LoadSaveValues reads them.
CEmailGWConfiguration::CEmailGWConfiguration(std::string& ownerErrorText)
    : CConfigVelumo(ownerErrorText) {
  for (int32_t i = 0; i < kReportCount; ++i) {
    ReportTemplate& report = m_reports[static_cast<size_t>(i)];
    report.key = kTemplates[i].key;
    // The default is kept beside the current text because Load passes it again on each reload. A
    // value removed from the store then falls back to the built-in text and not to the one loaded
    // before.
    report.defaultSubject = report.subject = kTemplates[i].subject;
    report.defaultBody = report.body = kTemplates[i].body;
  }
}

CEmailGWConfiguration::~CEmailGWConfiguration() = default;

// The base class goes first because it opens the key that the later reads use. If it raises, the
// members keep what they held.
void CEmailGWConfiguration::Load() {
  CConfigVelumo::Load();
  LoadSaveValues(true);
  for (ReportTemplate& report : m_reports) {
    // The lock is taken for one template at a time, so flag, subject and body of one report change
    // together, while a reader may meet new and old reports during a reload.
    CMutexLock lock(m_mutex);
    report.generate = GetBoolParameter(m_hKey, report.key + "Gen", true, true, false);
    report.subject = GetParameter(m_hKey, report.key + "Subj", true, report.defaultSubject, false);
    // The search text is two characters, a backslash and an 'n', and each pair becomes one line
    // feed. Real line breaks already in the stored body pass through unchanged.
    report.body = ReplaceAll(
        GetParameter(m_hKey, report.key + "Tmpl", true, report.defaultBody, false), "\\n", "\n");
  }
}

// Walks one table of name, member pointer and default, and the type of the member pointer picks
// the bool, number or text branch. A new setting needs a member and one row here, and is then both
// loaded and saved.
void CEmailGWConfiguration::LoadSaveValues(bool load) {
  using Self = CEmailGWConfiguration;
  using Member = std::variant<bool Self::*, int32_t Self::*, std::string Self::*>;
  struct Spec {
    // The default is written as text whatever the member's type: a bool takes "1" or "0" and a
    // number its decimal digits.
    const char* name;
    Member member;
    const char* defaultValue;
  };
  // In the order in which the values are read and written.
  const Spec specs[] = {
      {"EmailGWIncomingEnabled", &Self::m_bIncomingEnabled, "0"},
      {"EmailGWOutgoingEnabled", &Self::m_bOutgoingEnabled, "0"},
      {"EmailGWPop3Server", &Self::m_sPop3Server, ""},
      {"EmailGWPop3ServerPort", &Self::m_nPop3ServerPort, "110"},
      {"EmailGWPop3Username", &Self::m_sPop3Username, ""},
      {"EmailGWPop3Password", &Self::m_sPop3Password, ""},
      {"EmailGWPop3MatchGWAddr", &Self::m_bPop3MatchGWAddr, "0"},
      {"EmailGWPop3PollPeriod", &Self::m_nPop3PollPeriod, "60000"},
      {"EmailGWEmailAddr", &Self::m_sEmailAddr, ""},
      {"EmailGWEmailAddrInsertNumber", &Self::m_bEmailAddrInsertNumber, "1"},
      {"EmailGWSmtpServer", &Self::m_sSmtpServer, ""},
      {"EmailGWSmtpUsername", &Self::m_sSmtpUsername, ""},
      {"EmailGWSmtpPassword", &Self::m_sSmtpPassword, ""},
      {"EmailGWSmtpServerPort", &Self::m_nSmtpServerPort, "25"},
      {"EmailGWIncomingToAddr", &Self::m_sIncomingToAddr, ""},
      {"EmailGWOutgoingFixedNumber", &Self::m_sOutgoingFixedNumber, ""},
      {"EmailGWOutgoingFixedNumberRouting", &Self::m_bOutgoingFixedNumberRouting, "0"},
      {"EmailGWOutgoingExtractNumberFromToAddr", &Self::m_bOutgoingExtractNumberFromToAddr, "0"},
      {"EmailGWOutgoingExtractNumberFromToField", &Self::m_bOutgoingExtractNumberFromToField, "1"},
      {"EmailGWOutgoingExtractNumberFromCCAddr", &Self::m_bOutgoingExtractNumberFromCCAddr, "1"},
      {"EmailGWOutgoingProtocol", &Self::m_sOutgoingProtocol, ProtocolPOP3},
      {"EmailGWOutgoingSMTPListeningPort", &Self::m_nOutgoingSMTPListeningPort, "25"},
      {"EmailGWOutgoingSMTPListeningAddress", &Self::m_sOutgoingSMTPListeningAddress, "127.0.0.1"},
      {"EmailGWOutgoingReportSEErrMessage", &Self::m_sOutgoingReportSEErrMessage,
       "Destination number not found in email."},
      {"EmailGWOutgoingReportSEResUnknown", &Self::m_sOutgoingReportSEResUnknown, "Unknown Error"},
      {"EmailGWOutgoingReportSEResToAddr", &Self::m_sOutgoingReportSEResToAddr,
       "To correct this problem place the destination phone number in the email's To address, "
       "e.g. To: <phonenumber>@<emaildomain>"},
      {"EmailGWOutgoingReportSEResSubject", &Self::m_sOutgoingReportSEResSubject,
       "To correct this problem place the destination phone number in the email's Subject field."},
      {"EmailGWOutgoingEnableLogging", &Self::m_bOutgoingEnableLogging, "0"},
      {"EmailGWOutgoingLogLevelFlags", &Self::m_nOutgoingLogLevelFlags, "0"},
      {"EmailGWOutgoingLogFilePath", &Self::m_sOutgoingLogFilePath, ""},
      {"EmailGWOutgoingSendUnicodeAsRequired", &Self::m_bOutgoingSendUnicodeAsRequired, "1"},
      {"EmailGWIncomingExtractEmailAddr", &Self::m_bIncomingExtractEmailAddr, "0"},
      {"EmailGWIncomingUseSmartRouting", &Self::m_bIncomingUseSmartRouting, "1"},
      {"EmailGWIncomingUseCachedContactName", &Self::m_bIncomingUseCachedContactName, "1"},
      {"EmailGWIncomingEnableLogging", &Self::m_bIncomingEnableLogging, "0"},
      {"EmailGWIncomingLogFilePath", &Self::m_sIncomingLogFilePath, ""},
      {"EmailGWIncomingFixBareLFs", &Self::m_bIncomingFixBareLFs, "1"},
      {"EmailGWAccessControlAllowedUsers", &Self::m_sAccessControlAllowedUsers, ""},
      {"EmailGWAccessControlMode", &Self::m_nAccessControlMode, "0"},
      {"EmailGWOutgoingSMSTemplate", &Self::m_sOutgoingSMSTemplate,
       "F:<EmailFrom:40>\nS:<EmailSubject:40>\n<EmailBody>"},
      {"EmailGWReportRetryHours", &Self::m_nReportRetryHours, "120"},
  };

  // Held for the whole table, so a getter on another thread waits until all these values have been
  // read or written.
  CMutexLock lock(m_mutex);
  for (const Spec& spec : specs) {
    if (auto* b = std::get_if<bool Self::*>(&spec.member)) {
      if (load) {
        // Only the first character of the default counts: "1" gives true, "0" gives false.
        this->*(*b) = GetBoolParameter(m_hKey, spec.name, true, spec.defaultValue[0] == '1', false);
      } else {
        SetBoolParameter(m_hKey, spec.name, this->*(*b));
      }
    } else if (auto* n = std::get_if<int32_t Self::*>(&spec.member)) {
      if (load) {
        // std::stoi throws on text that does not start with a number, and it runs even when the
        // value is stored. A numeric row therefore needs a numeric default, such as "110".
        this->*(*n) = GetIntParameter(m_hKey, spec.name, true, std::stoi(spec.defaultValue), false);
      } else {
        SetIntParameter(m_hKey, spec.name, this->*(*n));
      }
    } else {
      std::string& text = this->*std::get<std::string Self::*>(spec.member);
      // IsSecretSetting decides by name which texts use the protected form. Load and save ask the
      // same question, so a value is read back by the counterpart of the call that wrote it.
      if (IsSecretSetting(m_hKey, spec.name)) {
        if (load) {
          text = GetProtectedParameter(m_hKey, spec.name, true, spec.defaultValue, false);
        } else {
          SetProtectedParameter(m_hKey, spec.name, text);
        }
      } else if (load) {
        text = GetParameter(m_hKey, spec.name, true, spec.defaultValue, false);
      } else {
        SetParameter(m_hKey, spec.name, text);
      }
    }
  }
}

// Returns a reference into m_reports without locking, so the caller must hold m_mutex and copy
// what it needs before letting go.
const CEmailGWConfiguration::ReportTemplate& CEmailGWConfiguration::Report(int32_t index) const {
  if (index < 0 || index >= kReportCount) ThrowCOMError(E_INVALIDARG, "Invalid report index");
  return m_reports[static_cast<size_t>(index)];
}

// The correction is made on reading only: a stored -5 gives 120 here, yet stays -5 in the member
// and is saved as such. 0 is not negative and is returned as it is.
int32_t CEmailGWConfiguration::GetReportRetryHours() {
  const int32_t hours = Get(m_nReportRetryHours);
  return hours < 0 ? kDefaultReportRetryHours : hours;
}

bool CEmailGWConfiguration::IsReportEnabled(int32_t index) {
  CMutexLock lock(m_mutex);
  return Report(index).generate;
}

// The returned string is copied while the lock is still held. A bad index raises inside Report,
// and the lock is released as the exception leaves.
std::string CEmailGWConfiguration::GetReportSubject(int32_t index) {
  CMutexLock lock(m_mutex);
  return Report(index).subject;
}

std::string CEmailGWConfiguration::GetReportTemplate(int32_t index) {
  CMutexLock lock(m_mutex);
  return Report(index).body;
}

// Static, so it reads the constant table and not m_reports. It needs no object and no lock, but
// has to check the index itself.
std::string CEmailGWConfiguration::GetReportKey(int32_t index) {
  if (index < 0 || index >= kReportCount) ThrowCOMError(E_INVALIDARG, "Invalid report index");
  return kTemplates[index].key;
}
