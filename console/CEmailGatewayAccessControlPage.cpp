/*
 * Edits who may send through the gateway: a mode (0 any user, 1 listed users) and a list of
 * addresses and domains. BuildPage fills the controls from the shared configuration, and the Add,
 * Edit and Remove handlers change only the list widget. TakeValues copies the controls into m_mode
 * and m_allowed, and StoreValues moves those into the configuration, so TakeValues has to run
 * first.
 */
#include "console/CEmailGatewayAccessControlPage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/CEmailAddressesDlg.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "foundation/util/StringUtils.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

void CEmailGatewayAccessControlPage::BuildPage() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel(QStringLiteral("Select the email users that may send SMS messages through "
                                "the Email Gateway (Email -> SMS):"),
                 this));
  for (auto [id, caption] : {std::pair{kIdAny, "Any email user"},
                             std::pair{kIdListed, "Only email users listed below:"}}) {
    auto* radio = new QRadioButton(QString::fromUtf8(caption), this);
    radio->setObjectName(QString::number(id));
    connect(radio, &QRadioButton::clicked, this, [this] { UpdateEnabling(); });
    layout->addWidget(radio);
  }
  m_list = new QTreeWidget(this);
  m_list->setObjectName(QString::number(kIdList));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setHeaderLabels({QStringLiteral("Email Address"), QStringLiteral("Type")});
  m_list->header()->resizeSection(0, 190);
  m_list->header()->resizeSection(1, 80);
  m_list->setSortingEnabled(true);
  // Sorting is set up before the entries are loaded, so they and later additions fall into place
  // by address.
  m_list->sortByColumn(0, Qt::AscendingOrder);
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });
  layout->addWidget(m_list);
  platform::ui::AddButtonRow(
      this, layout, {{kIdAdd, "Add..."}, {kIdEditEntries, "Edit..."}, {kIdRemove, "Remove"}}, true);
  connect(FindControl<QPushButton>(this, kIdAdd), &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(FindControl<QPushButton>(this, kIdEditEntries), &QPushButton::clicked, this,
          [this] { OnEdit(); });
  connect(FindControl<QPushButton>(this, kIdRemove), &QPushButton::clicked, this,
          [this] { OnRemove(); });

  std::vector<std::string> entries;
  SplitString(m_config->GetAccessControlAllowedUsers(), ";", entries);
  for (const std::string& entry : entries) AddListEntry(entry);
  // A stored mode other than 1 counts as 0, any user.
  m_mode = m_config->GetAccessControlMode() == 1 ? 1 : 0;
  FindControl<QRadioButton>(this, m_mode == 1 ? kIdListed : kIdAny)->setChecked(true);
  // setChecked does not emit clicked, so the list and buttons need this call to start in the right
  // state.
  UpdateEnabling();
}

void CEmailGatewayAccessControlPage::AddListEntry(const std::string& entry) {
  const bool domain = entry.empty() || entry[0] == '@' || entry.find('@') == std::string::npos;
  auto* item = new QTreeWidgetItem(m_list);
  item->setText(
      0, QString::fromStdString(!entry.empty() && entry[0] == '@' ? entry.substr(1) : entry));
  item->setText(1, domain ? QStringLiteral("Domain") : QStringLiteral("Email"));
}

void CEmailGatewayAccessControlPage::UpdateEnabling() {
  m_mode = FindControl<QRadioButton>(this, kIdListed)->isChecked() ? 1 : 0;
  for (QWidget* control : {static_cast<QWidget*>(m_list),
                           static_cast<QWidget*>(FindControl<QPushButton>(this, kIdAdd)),
                           static_cast<QWidget*>(FindControl<QPushButton>(this, kIdEditEntries)),
                           static_cast<QWidget*>(FindControl<QPushButton>(this, kIdRemove))})
    control->setEnabled(m_mode == 1);
}

void CEmailGatewayAccessControlPage::OnAdd() {
  CEmailAddressesDlg dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  for (const std::string& entry : dialog.GetEntries()) AddListEntry(entry);
}

void CEmailGatewayAccessControlPage::OnEdit() {
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  // With nothing selected, Edit, or a double click, behaves as Add.
  if (selected.isEmpty()) return OnAdd();
  std::vector<std::string> texts;
  for (QTreeWidgetItem* item : selected) texts.push_back(item->text(0).toStdString());
  CEmailAddressesDlg dialog(this);
  dialog.SetEntries(texts);
  if (dialog.exec() != QDialog::Accepted) return;
  // The old rows go only after OK, so cancelling keeps them. The dialog's whole answer replaces
  // them: a line deleted there removes its entry, and an extra line adds one.
  qDeleteAll(m_list->selectedItems());
  for (const std::string& entry : dialog.GetEntries()) AddListEntry(entry);
}

void CEmailGatewayAccessControlPage::OnRemove() { qDeleteAll(m_list->selectedItems()); }

bool CEmailGatewayAccessControlPage::TakeValues() {
  m_mode = FindControl<QRadioButton>(this, kIdListed)->isChecked() ? 1 : 0;
  // This runs both on leaving the page and on applying it, so the text is rebuilt from nothing
  // each time rather than appended to.
  m_allowed.clear();
  // Rows are read in displayed order, so sorting by a header click also changes the stored order.
  // Two rows give "a.org;b.org;" and an empty list gives an empty text.
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    m_allowed += m_list->topLevelItem(i)->text(0).toStdString() + ";";
  return true;
}

void CEmailGatewayAccessControlPage::StoreValues() {
  m_config->SetAccessControlMode(m_mode);
  m_config->SetAccessControlAllowedUsers(m_allowed);
}
