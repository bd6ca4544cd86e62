/*
 * Edits five on/off values that are tied together by their index: kIds gives the check box, kNames
 * the registry value and m_values the state. SetPropSheet must come first, since it reads the
 * values and the later steps use the sheet pointer. BuildControls then creates the boxes, and
 * BuildPage fills and connects them. Each click copies all the boxes back into m_values, so
 * AnyNotificationEnabled sees unsaved changes.
 */
#include "console/CVelumoAdvancedPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "console/CVelumoPropSheet.h"
#include "console/ConsoleErrors.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

namespace {
// Same order as kNames and m_values. Index 0 must stay the delivery report switch, because
// OnSwitchChanged and AnyNotificationEnabled use fixed indexes.
constexpr int kIds[5] = {
    CVelumoAdvancedPage::kIdUseDeliveryReports, CVelumoAdvancedPage::kIdGenDeliveryReports,
    CVelumoAdvancedPage::kIdGenFailureReports, CVelumoAdvancedPage::kIdGenSentNotifications,
    CVelumoAdvancedPage::kIdGenSendFailureNotifications};
constexpr const char* kNames[5] = {"UseDeliveryReports", "GenDeliveryReports", "GenFailureReports",
                                   "GenSentNotifications", "GenSendFailureNotifications"};
}  // namespace

CVelumoAdvancedPage::CVelumoAdvancedPage() : PropertyPage(QStringLiteral("Advanced")) {}

void CVelumoAdvancedPage::SetPropSheet(CVelumoPropSheet* sheet) {
  m_sheet = sheet;
  for (size_t i = 0; i < m_values.size(); ++i) {
    // Each value has its own try, so one that cannot be read counts as off and the rest are still
    // read. Only the exact text "1" means on.
    try {
      m_values[i] = RegGetStringValue(sheet->GetRootKey(), kNames[i], true) == "1";
    } catch (...) {
      m_values[i] = false;
    }
  }
}

void CVelumoAdvancedPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto check = [this](QVBoxLayout* into, int id, const char* text) {
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setObjectName(QString::number(id));
    into->addWidget(box);
  };
  auto* delivery = new QGroupBox(QStringLiteral("Delivery Reports"), this);
  auto* d = new QVBoxLayout(delivery);
  check(d, kIdUseDeliveryReports, "Use delivery reports");
  d->addWidget(new QLabel(QStringLiteral("NOTE: Not all networks support delivery reports"), this));
  layout->addWidget(delivery);
  auto* notifications = new QGroupBox(QStringLiteral("Notifications"), this);
  auto* n = new QVBoxLayout(notifications);
  n->addWidget(
      new QLabel(QStringLiteral("Select types of notifications you wish to receive:"), this));
  check(n, kIdGenDeliveryReports, "Delivery Success Reports");
  check(n, kIdGenFailureReports, "Delivery Failure Reports");
  check(n, kIdGenSentNotifications, "Message Sent Notification");
  check(n, kIdGenSendFailureNotifications, "Send Failure Notification");
  layout->addWidget(notifications);
  layout->addStretch();
}

void CVelumoAdvancedPage::BuildPage() {
  for (size_t i = 0; i < m_values.size(); ++i) {
    auto* box = FindControl<QCheckBox>(this, kIds[i]);
    box->setChecked(m_values[i]);
    if (m_sheet->IsReadOnly()) box->setEnabled(false);
    connect(box, &QCheckBox::clicked, this, [this] { OnSwitchChanged(); });
  }
  // Sets the two dependent boxes for the loaded state, as setChecked emits no clicked signal.
  OnSwitchChanged();
}

void CVelumoAdvancedPage::TakeSwitches() {
  for (size_t i = 0; i < m_values.size(); ++i) {
    m_values[i] = FindControl<QCheckBox>(this, kIds[i])->isChecked();
  }
}

void CVelumoAdvancedPage::OnSwitchChanged() {
  TakeSwitches();
  // Without the read-only test this would enable again the two boxes that BuildPage has just
  // disabled. The sent and send failure notifications do not depend on delivery reports and are
  // left alone.
  const bool enable = m_values[0] && !m_sheet->IsReadOnly();
  FindControl<QCheckBox>(this, kIdGenDeliveryReports)->setEnabled(enable);
  FindControl<QCheckBox>(this, kIdGenFailureReports)->setEnabled(enable);
  SetModified();
}

// Read-only counts as success, so the sheet is not held up. The values are written one by one: if
// the third write throws, the first two stay written, the engine is not asked to reload and false
// is returned.
bool CVelumoAdvancedPage::OnApply() {
  if (m_sheet->IsReadOnly()) return true;
  TakeSwitches();
  try {
    for (size_t i = 0; i < m_values.size(); ++i)
      m_sheet->SetRootValue(kNames[i], m_values[i] ? "1" : "0");
  } catch (...) {
    ShowCurrentError("CVelumoAdvancedPage::OnOK");
    return false;
  }
  m_sheet->RefreshSMSEngineConfiguration();
  return true;
}

// Index 4 is not counted: with only the send failure notification on, the result is false.
bool CVelumoAdvancedPage::AnyNotificationEnabled() const {
  return m_values[1] || m_values[2] || m_values[3];
}
