/*
 * Builds the HTTP settings form in its modal or embedded layout, fills it from the settings object
 * and writes accepted input back. Controls are created first and filled by id afterwards, so
 * filling can pass over those that the embedded layout lacks. On apply the fields go into a copy,
 * the copy is checked, and only then may it replace the caller's settings. The proxy address makes
 * a round trip: split into two fields on opening, joined again on apply.
 */
#include "plugins/http/ui/CHTTPSettingsDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"
#include "plugins/common/ui/SettingsApply.h"

namespace {

using namespace platform::ui;

constexpr int kMaxText = 999;
constexpr const char* kCaption = "HTTP Settings";

// Gives null when the dialog has no such control, as for kPrimary in the embedded form.
QLineEdit* Edit(const QWidget* dialog, int id) { return FindControl<QLineEdit>(dialog, id); }
// Needs an existing control: the result of Edit is used unchecked, so ids of the modal form alone
// must be read behind an IsEmbedded() test.
std::string Text(const QWidget* dialog, int id) { return Edit(dialog, id)->text().toStdString(); }
// Passes over a missing control, which lets the constructor fill both layouts with the same calls.
void Show(const QWidget* dialog, int id, const std::string& text) {
  if (QLineEdit* edit = Edit(dialog, id)) edit->setText(QString::fromStdString(text));
}

// The limit of five characters comes before std::stoi, so the conversion cannot overflow. "70000"
// gets past it and fails the range; "00080" counts as 80.
bool IsPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

}  // namespace

// The last colon is used because an IPv6 host has colons of its own: "[::1]:3128" gives "[::1]"
// and "3128".
std::pair<std::string, std::string> SplitProxyAddress(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return {address, ""};
  return {address.substr(0, colon), address.substr(colon + 1)};
}

CHTTPSettingsDlg::CHTTPSettingsDlg(CConfigVelumoHTTPTransport* settings, bool embedded,
                                   int32_t deviceNumber, QWidget* owner)
    : SettingsDialogBase(embedded, owner), m_settings(settings), m_deviceNumber(deviceNumber) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  const ControlRow username{"Username:", kUsername, ControlKind::Edit, nullptr, nullptr, kMaxText};
  const ControlRow password{"Password:", kPassword, ControlKind::PasswordEdit,
                            nullptr,     nullptr,   kMaxText};
  const ControlRow useProxy{nullptr, kUseProxy, ControlKind::CheckBox, nullptr, "Use HTTP Proxy"};
  const ControlRow proxyServer{"Proxy Server:", kProxyServer, ControlKind::Edit,
                               nullptr,         nullptr,      kMaxText};
  const ControlRow proxyPort{"Port",  kProxyPort, ControlKind::DigitsEdit,
                             nullptr, nullptr,    kMaxText};
  if (embedded) {
    AddGroup(this, layout, "", {username, password, useProxy, proxyServer, proxyPort});
  } else {
    AddGroup(this, layout, "Internet -> SMS Gateway",
             {{"Primary Server:", kPrimary, ControlKind::Edit, nullptr, nullptr, kMaxText},
              {"Backup Server:", kBackup, ControlKind::Edit, nullptr, nullptr, kMaxText}});
    AddGroup(this, layout, "User Account", {username, password});
    AddGroup(this, layout, "SMS Settings",
             {{"Sender's ID", kFromAddress, ControlKind::Edit, nullptr, nullptr, kMaxText},
              {"Concat. Msgs", kMaxConcat, ControlKind::Edit, "Max", nullptr, kMaxText}});
    AddGroup(this, layout, "Advanced Settings", {useProxy, proxyServer, proxyPort});
    AddOkCancel(this, layout);
  }
  setMinimumWidth(360);

  Show(this, kPrimary, m_settings->m_sPrimaryGateway);
  Show(this, kBackup, m_settings->m_sBackupGateway);
  Show(this, kUsername, m_settings->m_sUsername);
  Show(this, kPassword, m_settings->m_sPassword);
  Show(this, kFromAddress, m_settings->m_sFromAddress);
  Show(this, kMaxConcat, std::to_string(m_settings->m_nMaxConcatMsgs));
  const auto [host, port] = SplitProxyAddress(m_settings->m_sProxyAddress);
  Show(this, kProxyServer, host);
  Show(this, kProxyPort, port);
  auto* proxy = FindControl<QCheckBox>(this, kUseProxy);
  proxy->setChecked(m_settings->m_bUseHTTPProxy);
  // Connected after setChecked, so loading the stored value does not reach the handler. The direct
  // call below sets the first state; without it the proxy fields would stay enabled with the box
  // unticked.
  connect(proxy, &QCheckBox::toggled, this, [this] { EnableProxyFields(); });
  EnableProxyFields();
}

void CHTTPSettingsDlg::EnableProxyFields() {
  const bool on = FindControl<QCheckBox>(this, kUseProxy)->isChecked();
  Edit(this, kProxyServer)->setEnabled(on);
  Edit(this, kProxyPort)->setEnabled(on);
}

// Values without a control in the current form, such as the proxy user name, keep what CopyFrom
// brought in.
bool CHTTPSettingsDlg::ApplySettings() {
  std::string ignored;
  CConfigVelumoHTTPTransport copy(ignored);
  copy.CopyFrom(*m_settings);
  copy.m_sUsername = Text(this, kUsername);
  copy.m_sPassword = Text(this, kPassword);
  copy.m_bUseHTTPProxy = FindControl<QCheckBox>(this, kUseProxy)->isChecked();
  copy.m_sProxyAddress = Text(this, kProxyServer);
  const std::string port = Text(this, kProxyPort);
  // An empty port adds no colon: "proxy.example" stays as it is, while port "8080" makes
  // "proxy.example:8080".
  if (!port.empty()) copy.m_sProxyAddress += ":" + port;
  if (!IsEmbedded()) {
    copy.m_sPrimaryGateway = Text(this, kPrimary);
    copy.m_sBackupGateway = Text(this, kBackup);
    copy.m_sFromAddress = Text(this, kFromAddress);
    copy.m_nMaxConcatMsgs = ReadSignedNumber(Edit(this, kMaxConcat)->text());
  }
  std::string problems = copy.Validate();
  // The port is checked as typed, even while the proxy is switched off, and its message joins the
  // others so that the user sees them together.
  if (!port.empty() && !IsPort(port)) problems += "Proxy port must be between 1 and 65535\n";
  // The two callbacks keep taking over the values apart from storing them. Save writes m_settings,
  // not the copy, so it has to run after the first callback.
  return plugins::ui::FinishSettingsApply(
      this, kCaption, problems, m_deviceNumber, [&] { m_settings->CopyFrom(copy); },
      [&] { m_settings->Save(m_deviceNumber); });
}
