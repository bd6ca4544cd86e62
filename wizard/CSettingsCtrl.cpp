#include "wizard/CSettingsCtrl.h"

#include <QLineEdit>
#include <QTimer>

#include "console/CEmailGatewayConnection.h"
#include "console/ConsoleErrors.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"
#include "wizard/CVelumoConfigHelper.h"
#include "wizard/CVelumoWizardPropPage.h"
#include "wizard/WizardErrors.h"

CSettingsCtrl::~CSettingsCtrl() { delete m_window.data(); }

void CSettingsCtrl::CreateChild(QWidget* parent, const QRect& where) {
  delete m_window.data();
  m_window = new QWidget(parent);
  m_window->setObjectName(QStringLiteral("settings-control"));
  if (m_backgroundColor == 5) {
    m_window->setBackgroundRole(QPalette::Base);
    m_window->setAutoFillBackground(true);
  }
  BuildControls(m_window);
  m_window->setGeometry(where);
  m_window->show();
  if (StatusId() != 0) {
    auto* timer = new QTimer(m_window);
    timer->setInterval(kStatusPeriodMs);
    QObject::connect(timer, &QTimer::timeout, m_window, [this] { UpdateStatus(); });
    timer->start();
  }
}

QLineEdit* CSettingsCtrl::Edit(int id) const {
  return m_window ? platform::ui::FindControl<QLineEdit>(m_window, id) : nullptr;
}

std::string CSettingsCtrl::Text(int id) const {
  QLineEdit* edit = Edit(id);
  return edit ? edit->text().toStdString() : std::string();
}

void CSettingsCtrl::SetText(int id, const std::string& text) const {
  if (QLineEdit* edit = Edit(id)) edit->setText(QString::fromStdString(text));
}

void CSettingsCtrl::Complain(const std::string& text) const {
  platform::ui::ShowMessage(m_window, text, CVelumoWizardPropPage::kCaption);
}

bool CSettingsCtrl::ValidateSettings() {
  std::string problem;
  if (!Guarded(std::string(ClassName()) + "::ValidateSettings", [&] { problem = ReadAndCheck(); }))
    return false;
  if (problem.empty()) return true;
  Complain(problem);
  return false;
}

bool CSettingsCtrl::SaveSettings() {
  if (!ValidateSettings()) return false;
  if (!Guarded(std::string(ClassName()) + "::SaveSettings", [this] { StoreSettings(); }))
    return false;
  AfterSave();
  return true;
}

bool CSettingsCtrl::GuardedCall(const std::string& function, const std::function<void()>& work) {
  return Guarded(function, work);
}

void CSettingsCtrl::UpdateStatus() {
  const StatusQuery query = StatusText();
  std::shared_ptr<CEmailGatewayConnection> gateway = m_gateway;
  m_poll.Start<std::string>(
      [gateway, query] {
        try {
          return gateway && query ? ((*gateway).*query)() : std::string(kNoStatus);
        } catch (...) {
          return std::string(kNoStatus);
        }
      },
      [this](const std::string& status) { SetText(StatusId(), status); });
}

void CSettingsCtrl::RunTest(const std::string& function,
                            const std::function<std::string(CEmailGatewayConnection&)>& test) {
  if (!SaveSettings()) return;
  if (!Guarded(function, [this] { Configuration().Save(); })) return;
  CVelumoConfigHelper helper;
  const bool reloaded = m_gateway && helper.RefreshEmailGWConfiguration(*m_gateway);
  if (!m_gateway) return;
  std::string answer;
  try {
    answer = test(*m_gateway);
  } catch (...) {
    // The reload's box already told that the gateway cannot be reached.
    if (reloaded) ShowCurrentError(function);
    return;
  }
  Complain(answer);
}
