/*
 * Edits two script settings, one for received messages and one for events, which are read from and
 * written to the sheet's root key. BuildPage fills the controls, each edit passes through OnChange
 * to refresh the enabled state and mark the page, and OnApply writes the values and requests a
 * reload. Script texts are displayed through UrlAsShown, so saving has to compare with the
 * displayed form and not with the stored one. Whether the event group is visible depends on the
 * Advanced page, which makes the sheet and that page preconditions for UpdateControls.
 */
#include "console/CVelumoScriptsPage.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/CVelumoAdvancedPage.h"
#include "console/CVelumoPropSheet.h"
#include "console/ConsoleErrors.h"
#include "foundation/util/UrlText.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

namespace {

// Returns an empty string when the user cancels, which Browse relies on.
QString ChooseScript(QWidget* owner) {
  return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                      QString::fromUtf8(CVelumoScriptsPage::kScriptFilter));
}

// Shared by all instances of the page and never null, so Browse calls it without a check.
CVelumoScriptsPage::Chooser g_chooser = &ChooseScript;

}  // namespace

CVelumoScriptsPage::CVelumoScriptsPage() : PropertyPage(QStringLiteral("Scripts")) {}

// Passing null restores the standard file dialog.
void CVelumoScriptsPage::SetFileChooser(Chooser chooser) {
  g_chooser = chooser ? chooser : &ChooseScript;
}

void CVelumoScriptsPage::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  // Builds one script box. An id of 0 for the group or its note means that no object name is set,
  // as for the incoming box, whose group and note are not looked up later.
  auto group = [this, layout](int id, const char* title, int textId, const char* text, int checkId,
                              const char* checkText, int editId, int browseId) {
    auto* box = new QGroupBox(QString::fromUtf8(title), this);
    if (id) box->setObjectName(QString::number(id));
    auto* grid = new QGridLayout(box);
    auto* note = new QLabel(QString::fromUtf8(text), this);
    if (textId) note->setObjectName(QString::number(textId));
    // Keeps the layout from squeezing the note below the height its lines need.
    note->setMinimumHeight(note->sizeHint().height());
    grid->addWidget(note, 0, 0, 1, 2);
    auto* check = new QCheckBox(QString::fromUtf8(checkText), this);
    check->setObjectName(QString::number(checkId));
    grid->addWidget(check, 1, 0, 1, 2);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(editId));
    edit->setMinimumWidth(320);
    grid->addWidget(edit, 2, 0);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QString::number(browseId));
    // Push buttons in a Qt dialog are auto-default, so Enter in a text field could otherwise open
    // the file chooser.
    browse->setAutoDefault(false);
    grid->addWidget(browse, 2, 1);
    grid->setColumnStretch(0, 1);
    layout->addWidget(box);
    connect(check, &QCheckBox::clicked, this, [this] { OnChange(); });
    // Unlike clicked, textChanged also fires for setText, so a path set by Browse marks the page
    // as modified without a further call.
    connect(edit, &QLineEdit::textChanged, this, [this] { OnChange(); });
    connect(browse, &QPushButton::clicked, this, [this, editId] { Browse(editId); });
  };
  group(0, "Incomming SMS Script", 0,
        "You can specify a script to run when a new message is received.\n"
        "NOTE: The incoming message queue will be by-passed.\n"
        "Examples: /usr/local/bin/on-sms.sh or http://intranet/sms/receive",
        kIdUseIncoming, "Run Script When Message Received", kIdIncomingScript, kIdBrowseIncoming);
  group(kIdNotificationGroup, "SMS Notifications Script", kIdNotificationText,
        "You can specify a script to run when an event occurs\n"
        "(a delivery report, a delivery failure or a message sent).\n"
        "Examples: /usr/local/bin/on-event.sh or http://intranet/sms/event",
        kIdUseNotification, "Run Script When Event Occurs", kIdNotificationScript,
        kIdBrowseNotification);
  layout->addStretch();
}

void CVelumoScriptsPage::BuildPage() {
  HKEY root = m_sheet->GetRootKey();
  // A value that cannot be read becomes an empty string, so one failure leaves its box unticked
  // and does not stop the other controls from being filled.
  auto read = [root](const char* name) {
    try {
      return RegGetStringValue(root, name, true);
    } catch (...) {
      return std::string();
    }
  };
  FindControl<QCheckBox>(this, kIdUseIncoming)->setChecked(read("UseIncomingSMSScript") == "1");
  FindControl<QLineEdit>(this, kIdIncomingScript)
      ->setText(QString::fromStdString(UrlAsShown(read("IncomingSMSScript"))));
  FindControl<QCheckBox>(this, kIdUseNotification)
      ->setChecked(read("UseNotificationScript") == "1");
  FindControl<QLineEdit>(this, kIdNotificationScript)
      ->setText(QString::fromStdString(UrlAsShown(read("NotificationScript"))));
  // UpdateControls never touches the two check boxes, so disabling them here lasts; the fields and
  // browse buttons are worked out again there.
  if (m_sheet->IsReadOnly()) {
    for (int id : {kIdUseIncoming, kIdBrowseIncoming, kIdIncomingScript, kIdUseNotification,
                   kIdBrowseNotification, kIdNotificationScript}) {
      FindControl<QWidget>(this, id)->setEnabled(false);
    }
  }
  OnChange();
}

// A script field and its browse button need both a ticked box and a writable sheet. Unticking
// disables the field but keeps its text, which OnApply still stores.
void CVelumoScriptsPage::UpdateControls() {
  const bool writable = !m_sheet->IsReadOnly();
  const bool incoming = FindControl<QCheckBox>(this, kIdUseIncoming)->isChecked();
  FindControl<QWidget>(this, kIdIncomingScript)->setEnabled(incoming && writable);
  FindControl<QWidget>(this, kIdBrowseIncoming)->setEnabled(incoming && writable);
  const bool notification = FindControl<QCheckBox>(this, kIdUseNotification)->isChecked();
  FindControl<QWidget>(this, kIdNotificationScript)->setEnabled(notification && writable);
  FindControl<QWidget>(this, kIdBrowseNotification)->setEnabled(notification && writable);
  // The group is hidden as a whole while the Advanced page has no notification enabled; its values
  // are still saved by OnApply.
  FindControl<QWidget>(this, kIdNotificationGroup)
      ->setVisible(m_sheet->GetAdvancedPage().AnyNotificationEnabled());
}

void CVelumoScriptsPage::OnChange() {
  UpdateControls();
  SetModified();
}

// The Advanced page's choices may have changed since this page was last shown. UpdateControls is
// called and not OnChange, because merely visiting the page must not mark it as modified.
void CVelumoScriptsPage::OnSetActive() { UpdateControls(); }

void CVelumoScriptsPage::Browse(int editId) {
  const QString path = g_chooser(this);
  // A cancelled choice keeps the current text.
  if (!path.isEmpty()) FindControl<QLineEdit>(this, editId)->setText(path);
}

void CVelumoScriptsPage::SetScriptValue(const char* name, const std::string& text) {
  // A text as shown and unchanged is not written back: shown masked, it would replace the
  // stored user name and password with "***".
  std::string stored;
  try {
    stored = RegGetStringValue(m_sheet->GetRootKey(), name, true);
  } catch (...) {
  }
  // With a stored value of /opt/a.sh that is displayed unchanged, the same text returns here and
  // nothing is written, while /opt/b.sh goes on to the write. If the stored value is empty or
  // could not be read, the text is written without comparison, even when it is empty.
  if (!stored.empty() && text == UrlAsShown(stored)) return;
  m_sheet->SetRootValue(name, text);
}

// The check box values are written each time as "1" or "0", while the texts go through
// SetScriptValue to protect masked ones. The first exception ends the sequence: values written
// before it stay, the error is shown and no reload is requested.
bool CVelumoScriptsPage::OnApply() {
  if (m_sheet->IsReadOnly()) return true;
  try {
    m_sheet->SetRootValue("UseIncomingSMSScript",
                          FindControl<QCheckBox>(this, kIdUseIncoming)->isChecked() ? "1" : "0");
    SetScriptValue("IncomingSMSScript",
                   FindControl<QLineEdit>(this, kIdIncomingScript)->text().toStdString());
    m_sheet->SetRootValue(
        "UseNotificationScript",
        FindControl<QCheckBox>(this, kIdUseNotification)->isChecked() ? "1" : "0");
    SetScriptValue("NotificationScript",
                   FindControl<QLineEdit>(this, kIdNotificationScript)->text().toStdString());
  } catch (...) {
    ShowCurrentError("CVelumoScriptsPage::OnOK");
    return false;
  }
  // Requested once, after all four values are handled, so that the engine does not reload a
  // half-written set.
  m_sheet->RefreshSMSEngineConfiguration();
  return true;
}
