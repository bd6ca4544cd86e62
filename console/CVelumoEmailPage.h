#pragma once
// The Email page: the gateway's two directions, how e-mail reaches it (POP3 polling or its own
// SMTP listener), the mailbox, the SMTP server and the two addresses; the mailbox and SMTP
// tests through the running gateway, the processors' states (every 2.5 s) and the buttons of
// the gateway's dialogs. Applying writes the whole gateway configuration, unless the sheet is
// read-only, and has the gateway reload it.
//
// Threads: the user-interface thread only; the states are asked on a worker (BackgroundPoll).

#include <array>
#include <string>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/BackgroundPoll.h"
#include "platform/ui/PropertyPage.h"

class QTimer;
class QVBoxLayout;
class CVelumoPropSheet;

class CVelumoEmailPage : public platform::ui::PropertyPage {
 public:
  static constexpr int kIdOutgoingEnabled = 1038, kIdIncomingEnabled = 1039, kIdPop3 = 1116,
                       kIdSmtp = 1117, kIdPop3Server = 1042, kIdPop3Username = 1044,
                       kIdPop3Password = 1043, kIdTestPop3 = 1017, kIdListeningPort = 1123,
                       kIdListenerNote = 1125, kIdOutgoingStatus = 1047, kIdSmtpServer = 1046,
                       kIdTestSmtp = 1018, kIdToAddress = 1049, kIdFromAddress = 1045,
                       kIdSecurity = 1134, kIdIncomingStatus = 1048, kIdSMSFormat = 1064,
                       kIdEmailFormats = 1114, kIdAdvancedOptions = 1050;
  static constexpr int kTimerPeriodMs = 2500;

  CVelumoEmailPage();
  void SetPropSheet(CVelumoPropSheet* sheet);
  void BuildControls() override;
  void BuildPage() override;
  bool OnKillActive() override;
  bool OnApply() override;

  // On the controls' current values; the first failing check shows its message.
  bool ValidateSettings();
  // Has the gateway reload its configuration; failures reach the event log only.
  void RefreshConfiguration();
  // The timer's work: asks the processors' states from a worker and shows them when they come
  // ("..." when the gateway does not answer); no second question while one is in flight.
  void UpdateStatus();
  bool IsPolling() const { return m_poll.InFlight(); }

  void OnTestPOP3();
  void OnTestSMTP();
  void OnSecurity();
  void OnAdvancedOptions();
  void OnSMSFormat();
  void OnEmailFormats();

  CEmailGWConfiguration& GetConfiguration() { return m_config; }

 private:
  // The page's parts, top to bottom.
  void BuildSwitches(QVBoxLayout* layout);
  void BuildEmailToSMSGroup(QVBoxLayout* layout);
  void BuildSMSToEmailGroup(QVBoxLayout* layout);
  // The SMTP listener's note, with this computer's name.
  void ShowListenerNote();
  void ConnectControls();
  // The read-only sheet's page: every check box, radio button, button and edit.
  void DisableControls();
  void LoadValues();
  // The line edits and the members they show.
  std::array<std::pair<int, std::string*>, 7> TextFields();
  void FillControls();
  void ReadControls();
  void ShowProtocolControls();
  void ApplyValues();
  void RunTest(bool pop3);

  CVelumoPropSheet* m_sheet = nullptr;
  std::string m_configError;
  CEmailGWConfiguration m_config{m_configError};
  QTimer* m_timer = nullptr;

  bool m_outgoingEnabled = false;
  bool m_incomingEnabled = false;
  int m_protocol = 0;  // 0 POP3, 1 SMTP
  std::string m_pop3Server, m_pop3Username, m_pop3Password, m_port, m_smtpServer, m_toAddress,
      m_fromAddress, m_smtpUsername, m_smtpPassword;
  platform::ui::BackgroundPoll m_poll;
};
