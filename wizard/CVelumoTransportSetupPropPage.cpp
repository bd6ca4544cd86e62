/*
 * Hosts a transport plug-in's settings form inside a wizard page and drives the plug-in through
 * saving, validating and testing. OnSetActive creates the plug-in for the direction's transport
 * and slot and has it build the form; Next and the Test button both save through that form, then
 * call the same plug-in object. OnKillActive drops both, so each visit starts with a new pair.
 * When no plug-in could be made, m_pluginProblem holds the reason and the later calls raise it
 * again.
 */
#include "wizard/CVelumoTransportSetupPropPage.h"

#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "client/CVelumoServerConnection.h"
#include "engine/transports/CSMSTransports.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ui/SettingsDialogBase.h"
#include "platform/ui/WindowHandles.h"
#include "platform/ui/WizardSheet.h"
#include "wizard/CVelumoConfigHelper.h"
#include "wizard/WizardErrors.h"

namespace {

// A failed plug-in call as a COM error with the plug-in's own text.
void CheckHr(HRESULT hr) {
  // Success codes other than S_OK pass too.
  if (SUCCEEDED(hr)) return;
  auto info = platform::com::TakeErrorInfo();
  ThrowCOMError(hr, info ? info->description : "");
}

}  // namespace

CVelumoTransportSetupPropPage::~CVelumoTransportSetupPropPage() {
  // Qt deletes a widget's children with it, so the form is taken out of the page first. After
  // OnKillActive the QPointer is already null and nothing is left to detach.
  if (m_settings) m_settings->setParent(nullptr);  // detached, not destroyed
  m_plugin.Reset();
}

void CVelumoTransportSetupPropPage::BuildPage() {
  AddTitle(ReplaceTags(QStringLiteral("Setup [dirv] SMS messages")));
  AddText(1023, ReplaceTags(QStringLiteral("Please enter settings for the [transport] transport:")),
          38, 61, 205, 13);
  AddText(1024,
          ReplaceTags(QStringLiteral("Use the Test button to check the configuration is correct:")),
          38, 165, 206, 12);
  AddText(1025, QStringLiteral("1."), 23, 61, 10, 11);
  AddText(1026, QStringLiteral("2."), 24, 165, 10, 11);
  QLabel* wait =
      AddText(kWaitText, QStringLiteral("Waiting for Velumo to stop..."), 182, 183, 90, 10);
  wait->hide();
  auto* test = new QPushButton(QStringLiteral("Test Transport"), this);
  Place(test, kTestTransport, 94, 181, 86, 14);
  connect(test, &QPushButton::clicked, this, [this] { OnTestTransport(); });
  SetPicture(Direction() == WizardSettings::kSend ? 130 : 131);
}

// Both ways of failing, a null plug-in with a reason and a thrown ComError, end in one message and
// one E_POINTER error. Since it throws, call it inside Guarded.
plugins::ComPtr<plugins::ITransportPlugin> CVelumoTransportSetupPropPage::CreateTransportPlugin() {
  WizardSettings& m = Model();
  const std::string name = WizardSettings::GetTransportRegistryName(m.TransportFor(Direction()));
  std::string reason;
  plugins::ComPtr<plugins::ITransportPlugin> plugin;
  try {
    plugin = CSMSTransports(m.systemConfiguration).CreateTransport(name, reason);
  } catch (const platform::com::ComError& e) {
    reason = e.Description();  // no registration for the name: no ProgID
  }
  if (!plugin) {
    // Said in words on entering, and again by Next and Test (the design's empty E_POINTER).
    m_pluginProblem = "The " + name + " transport cannot be used: " + reason +
                      ". Its plug-in is not registered or may not be loaded: install the velumo "
                      "package, which registers it (plug-ins load only from a folder that root "
                      "owns).";
    ThrowCOMError(E_POINTER, m_pluginProblem);
  }
  // The slot is set before the plug-in is handed out, so the form, the validation and the test all
  // follow it.
  CheckHr(plugin->put_DeviceNumber(m.TransportSlotForDirection(Direction())));
  return plugin;
}

void CVelumoTransportSetupPropPage::OnSetActive() {
  // Guarded apart from the form below, so that trouble reaching the server does not keep the form
  // from appearing. The stop is only requested here; the wait is left to the test.
  Guarded("CVelumoTransportSetupPropPage::OnSetActive - Stop Service", [] {
    CVelumoServerConnection connection;
    connection.SetCallTimeout(kWizardCallTimeoutMs);
    if (connection.IsServiceRunning()) connection.StopServer();
  });
  m_pluginProblem.clear();
  Guarded("CVelumoTransportSetupPropPage::OnSetActive", [this] {
    m_plugin = CreateTransportPlugin();
    int32_t child = 0;
    CheckHr(m_plugin->CreateSettingsControl(platform::ui::HandleOf(this), &child));
    // The plug-in hands back a window number, not a pointer. If it maps to no widget, m_settings
    // stays null and saving skips the form.
    if (QWidget* window = platform::ui::WidgetOf(child)) {
      m_settings = window;
      // Pixels, unlike the dialog units that Place takes.
      window->move(1, 125);
      window->show();
    }
  });
}

bool CVelumoTransportSetupPropPage::OnKillActive() {
  m_plugin.Reset();
  // Deleting the form also nulls the QPointer, so SettingsWindow() returns null until the next
  // visit.
  if (m_settings) delete m_settings.data();
  return true;
}

bool CVelumoTransportSetupPropPage::SaveTransportConfiguration() {
  bool ok = true;
  Guarded("CVelumoTransportSetupPropPage::SaveTransportConfiguration", [&] {
    // A form that refuses to save makes the result false, yet the slot selection below is still
    // written.
    if (m_settings && !platform::ui::RequestApply(platform::ui::HandleOf(m_settings))) ok = false;
    CVelumoConfigHelper().ApplyTransportSelection(Model());
  });
  return ok;
}

int CVelumoTransportSetupPropPage::OnWizardNext() {
  const bool saved = SaveTransportConfiguration();
  plugins::VARIANT_BOOL valid = plugins::VARIANT_FALSE;
  const bool checked = Guarded("CVelumoTransportSetupPropPage::OnWizardNext", [&] {
    if (!m_plugin) ThrowCOMError(E_POINTER, m_pluginProblem);
    CheckHr(m_plugin->ValidateConfiguration(&valid));
  });
  // 0 moves on and -1 stays. If validation could not run, for example with no plug-in, the user
  // has seen the error and may go on as long as the form saved.
  if (!checked) return saved ? 0 : -1;
  return saved && valid != plugins::VARIANT_FALSE ? 0 : -1;
}

// Returns at once when no engine runs. Otherwise it polls for at most 122 x 250 ms = 30.5 s and
// then returns without an error, even if the engine has not stopped.
void CVelumoTransportSetupPropPage::WaitForEngineToStop() {
  CVelumoServerConnection connection;
  connection.SetCallTimeout(kWizardCallTimeoutMs);
  if (!connection.IsServiceRunning()) return;
  connection.StopServer();
  // The nested loop below delivers clicks, so this flag turns away a second test during the wait.
  m_waiting = true;
  auto* wait = findChild<QLabel*>(QString::number(kWaitText));
  auto* test = findChild<QPushButton*>(QString::number(kTestTransport));
  const int buttons = Sheet() ? Sheet()->WizardButtons() : 0;
  if (Sheet()) Sheet()->SetWizardButtons(0);
  wait->show();
  test->setEnabled(false);
  for (int poll = 0; poll < kStopPolls; ++poll) {
    if (connection.GetStatus() == esStopped) break;
    // A short local event loop instead of a sleep, so that the window keeps repainting and
    // answering between polls.
    QEventLoop loop;
    QTimer::singleShot(kStopPollMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  wait->hide();
  test->setEnabled(true);
  if (Sheet()) Sheet()->SetWizardButtons(buttons);
  m_waiting = false;
}

void CVelumoTransportSetupPropPage::OnTestTransport() {
  if (m_waiting) return;
  QPointer<CVelumoTransportSetupPropPage> self(this);
  Guarded("CVelumoTransportSetupPropPage::OnTestTransport - Stop Service",
          [this] { WaitForEngineToStop(); });
  // Events handled during the wait may have closed the wizard or changed the page; the test runs
  // only if this page is still the one shown.
  if (!self || !Sheet() || Sheet()->GetActivePage() != this) return;
  Guarded("CVelumoTransportSetupPropPage::OnTestTransport", [this] {
    if (!SaveTransportConfiguration()) return;
    if (!m_plugin) ThrowCOMError(E_POINTER, m_pluginProblem);
    CheckHr(m_plugin->RunTest(platform::ui::HandleOf(this)));
  });
}
