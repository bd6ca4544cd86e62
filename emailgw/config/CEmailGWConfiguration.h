#pragma once
// Every setting of the e-mail gateway: the EmailGW values of the product key and the seven
// report templates (each stored as <key>Gen, <key>Subj and <key>Tmpl). A missing value reads as
// its default, silently. In a report body each backslash followed by 'n' reads as a line feed;
// subjects and every other text are used as stored. The two passwords are kept in the
// protected form and read in either form.
//
// Thread rules: every getter copies under the configuration's lock, and Load replaces values
// under it, so worker threads may read while another thread reloads; a reader between two
// values of one reload can see old and new values side by side.
// Failures: Load passes on the failure to open the product key (see CConfigVelumo) and a
// password that cannot be decrypted; other unreadable values take their defaults.

#include <array>
#include <cstdint>
#include <string>

#include "foundation/config/CConfigVelumo.h"

class CEmailGWConfiguration : public CConfigVelumo {
 public:
  static constexpr const char* ProtocolPOP3 = "POP3";
  static constexpr const char* ProtocolSMTP = "SMTP";

  // Template indexes.
  enum ReportIndex : int32_t {
    kReportMessageSent = 0,      // EmailGWOutgoingReportMS
    kReportSendFailure = 1,      // EmailGWOutgoingReportSF
    kReportDelivered = 2,        // EmailGWOutgoingReportMD
    kReportDeliveryFailure = 3,  // EmailGWOutgoingReportDF
    kReportIncomingMessage = 4,  // EmailGWIncomingReportIM
    kReportSubmissionError = 5,  // EmailGWOutgoingReportSE
    kReportAccessRefused = 6,    // EmailGWOutgoingReportERAC
  };
  static constexpr int32_t kReportCount = 7;
  static constexpr int32_t kDefaultReportRetryHours = 120;

  explicit CEmailGWConfiguration(std::string& ownerErrorText);
  ~CEmailGWConfiguration() override;

  // Opens the product key, then reads every value and every template.
  void Load() override;
  // load: reads every EmailGW value into its member; otherwise writes every member back in the
  // storage form ("1"/"0", decimal, text; passwords protected). Under the lock.
  void LoadSaveValues(bool load);

  // Template index 0 to 6; another index raises E_INVALIDARG "Invalid report index".
  bool IsReportEnabled(int32_t index);
  std::string GetReportSubject(int32_t index);
  std::string GetReportTemplate(int32_t index);
  static std::string GetReportKey(int32_t index);

  bool GetIncomingEnabled() { return Get(m_bIncomingEnabled); }
  bool GetOutgoingEnabled() { return Get(m_bOutgoingEnabled); }
  std::string GetPop3Server() { return Get(m_sPop3Server); }
  int32_t GetPop3ServerPort() { return Get(m_nPop3ServerPort); }
  std::string GetPop3Username() { return Get(m_sPop3Username); }
  std::string GetPop3Password() { return Get(m_sPop3Password); }
  bool GetPop3MatchGWAddr() { return Get(m_bPop3MatchGWAddr); }
  int32_t GetPop3PollPeriod() { return Get(m_nPop3PollPeriod); }
  std::string GetEmailAddr() { return Get(m_sEmailAddr); }
  bool GetEmailAddrInsertNumber() { return Get(m_bEmailAddrInsertNumber); }
  std::string GetSmtpServer() { return Get(m_sSmtpServer); }
  std::string GetSmtpUsername() { return Get(m_sSmtpUsername); }
  std::string GetSmtpPassword() { return Get(m_sSmtpPassword); }
  int32_t GetSmtpServerPort() { return Get(m_nSmtpServerPort); }
  std::string GetIncomingToAddr() { return Get(m_sIncomingToAddr); }
  std::string GetOutgoingFixedNumber() { return Get(m_sOutgoingFixedNumber); }
  bool GetOutgoingFixedNumberRouting() { return Get(m_bOutgoingFixedNumberRouting); }
  bool GetOutgoingExtractNumberFromToAddr() { return Get(m_bOutgoingExtractNumberFromToAddr); }
  bool GetOutgoingExtractNumberFromToField() { return Get(m_bOutgoingExtractNumberFromToField); }
  bool GetOutgoingExtractNumberFromCCAddr() { return Get(m_bOutgoingExtractNumberFromCCAddr); }
  std::string GetOutgoingProtocol() { return Get(m_sOutgoingProtocol); }
  int32_t GetOutgoingSMTPListeningPort() { return Get(m_nOutgoingSMTPListeningPort); }
  std::string GetOutgoingSMTPListeningAddress() { return Get(m_sOutgoingSMTPListeningAddress); }
  std::string GetOutgoingReportSEErrMessage() { return Get(m_sOutgoingReportSEErrMessage); }
  std::string GetOutgoingReportSEResUnknown() { return Get(m_sOutgoingReportSEResUnknown); }
  std::string GetOutgoingReportSEResToAddr() { return Get(m_sOutgoingReportSEResToAddr); }
  std::string GetOutgoingReportSEResSubject() { return Get(m_sOutgoingReportSEResSubject); }
  bool GetOutgoingEnableLogging() { return Get(m_bOutgoingEnableLogging); }
  int32_t GetOutgoingLogLevelFlags() { return Get(m_nOutgoingLogLevelFlags); }
  std::string GetOutgoingLogFilePath() { return Get(m_sOutgoingLogFilePath); }
  bool GetOutgoingSendUnicodeAsRequired() { return Get(m_bOutgoingSendUnicodeAsRequired); }
  bool GetIncomingExtractEmailAddr() { return Get(m_bIncomingExtractEmailAddr); }
  bool GetIncomingUseSmartRouting() { return Get(m_bIncomingUseSmartRouting); }
  bool GetIncomingUseCachedContactName() { return Get(m_bIncomingUseCachedContactName); }
  bool GetIncomingEnableLogging() { return Get(m_bIncomingEnableLogging); }
  std::string GetIncomingLogFilePath() { return Get(m_sIncomingLogFilePath); }
  bool GetIncomingFixBareLFs() { return Get(m_bIncomingFixBareLFs); }
  std::string GetAccessControlAllowedUsers() { return Get(m_sAccessControlAllowedUsers); }
  int32_t GetAccessControlMode() { return Get(m_nAccessControlMode); }
  std::string GetOutgoingSMSTemplate() { return Get(m_sOutgoingSMSTemplate); }
  // How long, in hours, a report e-mail the relay cannot take is tried (EmailGWReportRetryHours,
  // default 120: the days a mail server keeps a message, RFC 5321 4.5.4.1); 0: tried once. A
  // value below 0 reads as the default.
  int32_t GetReportRetryHours();

  // The editing side (console and wizard): each setter stores a copy under the lock; Save and
  // SaveReportTemplates write it back (CEmailGWConfigurationWriters.cpp).
  void SetPop3Server(const std::string& v) { Set(m_sPop3Server, v); }
  void SetPop3Username(const std::string& v) { Set(m_sPop3Username, v); }
  void SetPop3Password(const std::string& v) { Set(m_sPop3Password, v); }
  void SetEmailAddr(const std::string& v) { Set(m_sEmailAddr, v); }
  void SetSmtpServer(const std::string& v) { Set(m_sSmtpServer, v); }
  void SetSmtpUsername(const std::string& v) { Set(m_sSmtpUsername, v); }
  void SetSmtpPassword(const std::string& v) { Set(m_sSmtpPassword, v); }
  void SetIncomingToAddr(const std::string& v) { Set(m_sIncomingToAddr, v); }
  void SetOutgoingProtocol(const std::string& v) { Set(m_sOutgoingProtocol, v); }
  void SetOutgoingFixedNumber(const std::string& v) { Set(m_sOutgoingFixedNumber, v); }
  void SetOutgoingSMTPListeningAddress(const std::string& v) {
    Set(m_sOutgoingSMTPListeningAddress, v);
  }
  void SetOutgoingSMSTemplate(const std::string& v) { Set(m_sOutgoingSMSTemplate, v); }
  void SetAccessControlAllowedUsers(const std::string& v) { Set(m_sAccessControlAllowedUsers, v); }
  void SetIncomingEnabled(bool v) { Set(m_bIncomingEnabled, v); }
  void SetOutgoingEnabled(bool v) { Set(m_bOutgoingEnabled, v); }
  void SetOutgoingSMTPListeningPort(int32_t v) { Set(m_nOutgoingSMTPListeningPort, v); }
  void SetOutgoingExtractNumberFromToAddr(bool v) { Set(m_bOutgoingExtractNumberFromToAddr, v); }
  void SetOutgoingFixedNumberRouting(bool v) { Set(m_bOutgoingFixedNumberRouting, v); }
  void SetIncomingExtractEmailAddr(bool v) { Set(m_bIncomingExtractEmailAddr, v); }
  void SetIncomingUseSmartRouting(bool v) { Set(m_bIncomingUseSmartRouting, v); }
  void SetAccessControlMode(int32_t v) { Set(m_nAccessControlMode, v); }
  void SetPop3PollPeriod(int32_t v) { Set(m_nPop3PollPeriod, v); }
  // Template index 0 to 6 (E_INVALIDARG "Invalid report index" otherwise); texts as given.
  void SetReportEnabled(int32_t index, bool generate);
  void SetReportSubject(int32_t index, const std::string& subject);
  void SetReportTemplate(int32_t index, const std::string& body);
  // Every EmailGW value, then SaveReportTemplates. Stops at the first refused write.
  void Save();
  // For index 0 to 6: <key>Gen ("1"/"0"), <key>Subj, <key>Tmpl; bodies with their line breaks.
  void SaveReportTemplates();

 private:
  struct ReportTemplate {
    std::string key;
    std::string defaultSubject;
    std::string defaultBody;
    bool generate = true;
    std::string subject;
    std::string body;
  };

  template <class T>
  T Get(const T& member) {
    CMutexLock lock(m_mutex);
    return member;
  }
  template <class T>
  void Set(T& member, const T& value) {
    CMutexLock lock(m_mutex);
    member = value;
  }
  const ReportTemplate& Report(int32_t index) const;
  ReportTemplate& Report(int32_t index);

  bool m_bIncomingEnabled = false;
  bool m_bOutgoingEnabled = false;
  std::string m_sPop3Server;
  int32_t m_nPop3ServerPort = 110;
  std::string m_sPop3Username;
  std::string m_sPop3Password;
  bool m_bPop3MatchGWAddr = false;
  int32_t m_nPop3PollPeriod = 60000;
  std::string m_sEmailAddr;
  bool m_bEmailAddrInsertNumber = true;
  std::string m_sSmtpServer;
  std::string m_sSmtpUsername;
  std::string m_sSmtpPassword;
  int32_t m_nSmtpServerPort = 25;
  std::string m_sIncomingToAddr;
  std::string m_sOutgoingFixedNumber;
  bool m_bOutgoingFixedNumberRouting = false;
  bool m_bOutgoingExtractNumberFromToAddr = false;
  bool m_bOutgoingExtractNumberFromToField = true;
  bool m_bOutgoingExtractNumberFromCCAddr = true;
  std::string m_sOutgoingProtocol = ProtocolPOP3;
  int32_t m_nOutgoingSMTPListeningPort = 25;
  std::string m_sOutgoingSMTPListeningAddress = "127.0.0.1";
  std::string m_sOutgoingReportSEErrMessage;
  std::string m_sOutgoingReportSEResUnknown;
  std::string m_sOutgoingReportSEResToAddr;
  std::string m_sOutgoingReportSEResSubject;
  bool m_bOutgoingEnableLogging = false;
  int32_t m_nOutgoingLogLevelFlags = 0;
  std::string m_sOutgoingLogFilePath;
  bool m_bOutgoingSendUnicodeAsRequired = true;
  bool m_bIncomingExtractEmailAddr = false;
  bool m_bIncomingUseSmartRouting = true;
  bool m_bIncomingUseCachedContactName = true;
  bool m_bIncomingEnableLogging = false;
  std::string m_sIncomingLogFilePath;
  bool m_bIncomingFixBareLFs = true;
  std::string m_sAccessControlAllowedUsers;
  int32_t m_nAccessControlMode = 0;
  std::string m_sOutgoingSMSTemplate;
  int32_t m_nReportRetryHours = kDefaultReportRetryHours;

  std::array<ReportTemplate, kReportCount> m_reports;
};
