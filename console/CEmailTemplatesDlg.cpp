/*
 * Lists the report templates with their generate flags and opens the selected one for editing.
 * Initialise loads the configuration and fills the list, so it has to succeed before the dialog is
 * shown. Each edit changes only the m_config member, through CEmailTemplateDlg; accept then saves
 * all of them at once, and closing by Cancel drops them with the dialog.
 */
#include "console/CEmailTemplatesDlg.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/CEmailTemplateDlg.h"
#include "console/ConsoleErrors.h"
#include "platform/ui/DialogLayout.h"

namespace {
// The index is the template's number in the configuration, which differs from its position in the
// list.
struct Row {
  const char* title;
  int index;
};
// The order here is the display order. The first row, for example, stands for template 4 and the
// second for template 0, so the index must travel with the item and must not be taken from the row
// number.
constexpr Row kRows[7] = {
    {"SMS Message Received (SMS->Email)", 4},     {"SMS Message Sent Report", 0},
    {"SMS Message Send Failure Report", 1},       {"SMS Message Delivery Report", 2},
    {"SMS Message Non-Delivery Report", 3},       {"Email Submission Error Report", 5},
    {"Email Rejected (Due To Access Control)", 6}};
}  // namespace

CEmailTemplatesDlg::CEmailTemplatesDlg(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Email Templates"));
  auto* layout = new QVBoxLayout(this);
  auto* intro =
      new QLabel(QStringLiteral("Velumo uses the templates listed below to generate the emails "
                                "that it sends.\n\nYou are able to customise the content of "
                                "each template or stop its generation if required."),
                 this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* group = new QGroupBox(QStringLiteral("Templates"), this);
  auto* g = new QVBoxLayout(group);
  m_list = new QTreeWidget(group);
  m_list->setObjectName(QString::number(kIdList));
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setHeaderLabels({QStringLiteral("Email Type"), QStringLiteral("Generate Email")});
  m_list->header()->resizeSection(0, 290);  // wide enough for the longest title in this font
  m_list->header()->resizeSection(1, 100);
  g->addWidget(m_list);
  layout->addWidget(group);
  // The button row must exist before the connect below, which looks up the Edit button by its id.
  platform::ui::AddButtonRow(this, layout, {{kIdEdit, "Edit..."}});
  connect(platform::ui::FindControl<QPushButton>(this, kIdEdit), &QPushButton::clicked, this,
          [this] { EditSelectedTemplate(); });
  connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelectedTemplate(); });
  platform::ui::AddOkCancel(this, layout);
  resize(480, 340);
}

// Meant to run once per dialog: the rows are appended without clearing the list, so a second call
// would show each template twice. When loading fails, the list stays empty.
bool CEmailTemplatesDlg::Initialise() {
  try {
    m_config.Load();
  } catch (...) {
    ShowCurrentError("");
    return false;
  }
  const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
  for (const Row& row : kRows) {
    auto* item = new QTreeWidgetItem(m_list);
    item->setIcon(0, icon);
    item->setText(0, QString::fromUtf8(row.title));
    // Kept in the item's user data so that EditSelectedTemplate can tell which template the row
    // stands for.
    item->setData(0, Qt::UserRole, row.index);
    item->setText(
        1, m_config.IsReportEnabled(row.index) ? QStringLiteral("Yes") : QStringLiteral("No"));
  }
  return true;
}

// Serves both the Edit button and a double click. Without a selection it does nothing.
void CEmailTemplatesDlg::EditSelectedTemplate() {
  const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* item = selected.front();
  const int index = item->data(0, Qt::UserRole).toInt();
  try {
    CEmailTemplateDlg dialog(&m_config, this);
    dialog.LoadTemplate(index, item->text(0).toStdString());
    // Cancel in the template dialog returns before StoreTemplate, so m_config and the row stay as
    // they were.
    if (dialog.exec() != QDialog::Accepted) return;
    dialog.StoreTemplate(index);
    // The flag may have changed in the dialog, so the second column is read again from the
    // configuration.
    item->setText(1,
                  m_config.IsReportEnabled(index) ? QStringLiteral("Yes") : QStringLiteral("No"));
  } catch (...) {
    ShowCurrentError("");
  }
}

void CEmailTemplatesDlg::accept() {
  try {
    m_config.SaveReportTemplates();
  } catch (...) {
    ShowCurrentError("");
    // When saving fails, the dialog stays open with the edits still in m_config, so the user can
    // press OK again.
    return;
  }
  QDialog::accept();
}
