#pragma once
// The settings of the chosen transport of one direction: the transport's plug-in embeds its
// settings form; Next has the form save, writes the slot selection and asks the plug-in whether
// the stored settings are valid; "Test Transport" saves the same way and runs the plug-in's
// test. Entering the page stops a running engine; the test first waits for it to stop (at most
// 122 x 250 ms) with the page showing that it waits and the window still answering.

#include <QPointer>

#include <string>

#include "plugins/common/ComPtr.h"
#include "plugins/common/ITransportPlugin.h"
#include "wizard/CVelumoWizardPropPage.h"

class CVelumoTransportSetupPropPage : public CVelumoTransportPropPage {
 public:
  static constexpr int kTestTransport = 1022;
  static constexpr int kWaitText = 1027;
  static constexpr int kStopPolls = 122;
  static constexpr int kStopPollMs = 250;

  using CVelumoTransportPropPage::CVelumoTransportPropPage;
  ~CVelumoTransportSetupPropPage() override;

  void BuildPage() override;
  void OnSetActive() override;
  bool OnKillActive() override;
  int OnWizardNext() override;

  bool SaveTransportConfiguration();
  void OnTestTransport();
  plugins::ComPtr<plugins::ITransportPlugin> CreateTransportPlugin();
  // The embedded settings form, null while there is none.
  QWidget* SettingsWindow() const { return m_settings; }
  bool IsWaiting() const { return m_waiting; }

 private:
  void WaitForEngineToStop();

  plugins::ComPtr<plugins::ITransportPlugin> m_plugin;
  // Why there is no plug-in (empty while there is one).
  std::string m_pluginProblem;
  QPointer<QWidget> m_settings;
  bool m_waiting = false;
};
