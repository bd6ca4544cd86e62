/*
 * Edits the SMS log settings for one direction: which fields are logged, and whether they go to a
 * text file or a database. The constructor builds the controls, loads them from the settings
 * object it is given and shows only those of the chosen target. Most of the direction's effect
 * comes from kFields, which pairs each check box with a field name per direction. On OK the
 * controls go into a copy, and only a copy that validates reaches the settings and is saved. The
 * two database buttons work on the current controls, without saving first.
 */
#include "console/CSMSLoggingDlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/ConsoleErrors.h"
#include "console/ConsoleStrings.h"
#include "console/ConsoleTables.h"
#include "console/DataSourceActions.h"
#include "foundation/config/CConfigVelumoLogging.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

using platform::ui::FindControl;

namespace {

// One check box of the dialog, with its caption and logged name for each direction.
struct Field {
  const char* outgoingCaption;
  const char* incomingCaption;
  const char* outgoing;  // the field's name per direction; null: not logged in that direction
  const char* incoming;
  // A hidden box still takes part: Load ticks it when the settings name it and CheckedFields reads
  // it, so its field survives an edit the user cannot see.
  bool shown = true;
};
// In the order of CSMSLoggingDlg::kFieldIds.
const Field kFields[11] = {
    {"Message Id", "Message Id", "Id", nullptr},
    {"Phone Number", "Phone Number", "PhoneNumber", "PhoneNumber"},
    {"Message Type", "Message Type", "MessageType", "MessageType"},
    {"Message Text", "Message Text", "Data", "Data"},
    {"Timestamp", "Timestamp", "Timestamp", "Timestamp"},
    {"Sent Timestamp", "Sent Timestamp", "SentTimestamp", "SentTimestamp"},
    {"Transport (1-8)", "Transport (1-8)", "Transport", "Transport"},
    {"EndPoint Type", "EndPoint Type", "SourceType", "DestType", false},
    {"Source Name", "Dest Name", "SourceName", "DestName"},
    {"Source Id", "Dest Id", "SourceId", "DestId"},
    {"Status", "Status", "Status", nullptr},
};

// Either name of a field ticks its box: the source and destination names of an end point
// tick the same one.
bool IsNameOf(const Field& field, const std::string& name) {
  // The null checks come first because comparing a string with a null pointer is undefined.
  // "SourceName" in the settings of incoming messages, for example, ticks "Dest Name", and
  // CheckedFields then returns it as "DestName".
  return (field.outgoing && name == field.outgoing) || (field.incoming && name == field.incoming);
}

}  // namespace

CSMSLoggingDlg::CSMSLoggingDlg(QWidget* owner, int direction, CConfigVelumoLogging& settings)
    : QDialog(owner), m_direction(direction), m_settings(settings) {
  // The order matters: Load looks up the controls that Build creates, and ShowAndHide reads the
  // radio buttons that Load sets. It is called here because setChecked does not emit clicked.
  Build();
  setWindowTitle(
      QString::fromStdString(CConfigVelumoLogging::DirectionAsString(direction) + " SMS Logging"));
  Load();
  ShowAndHide();
}

void CSMSLoggingDlg::Build() {
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QGroupBox(QStringLiteral("Fields To Log"), this);
  auto* grid = new QGridLayout(fields);
  for (int i = 0; i < 11; ++i) {
    const Field& field = kFields[i];
    auto* box = new QCheckBox(
        QString::fromUtf8(m_direction == 1 ? field.incomingCaption : field.outgoingCaption), this);
    box->setObjectName(QString::number(kFieldIds[i]));
    if (!field.shown) box->hide();
    // A field not logged in this direction stays grey.
    box->setEnabled(m_direction == 0 || field.incoming);
    // Two columns, filled row by row: box 7 goes to row 3, column 1, and the eleven boxes take six
    // rows.
    grid->addWidget(box, i / 2, i % 2);
  }
  layout->addWidget(fields);

  auto* target = new QGroupBox(QStringLiteral("Log To"), this);
  auto* t = new QGridLayout(target);
  // Names a control by its id and hands it back as a plain QWidget, so callers that need the real
  // type cast it.
  auto control = [this](QWidget* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
  };
  t->addWidget(new QLabel(QStringLiteral("Log To:"), this), 0, 0);
  auto* text = static_cast<QRadioButton*>(
      control(new QRadioButton(QStringLiteral("Text File (CSV)"), this), kIdTextFile));
  auto* database = static_cast<QRadioButton*>(
      control(new QRadioButton(QStringLiteral("Database"), this), kIdDatabase));
  t->addWidget(text, 0, 1);
  t->addWidget(database, 0, 2);
  // The labels have ids too, because ShowAndHide must hide them together with their edits.
  const struct {
    int labelId;
    const char* label;
    int editId;
  } rows[] = {{kIdFilenameLabel, "Filename:", kIdFilename},
              {kIdDsnLabel, "DSN:", kIdDsn},
              {kIdUserLabel, "Username:", kIdUsername},
              {kIdPasswordLabel, "Password:", kIdPassword},
              {kIdTableLabel, "Log Table:", kIdTable}};
  // Row 0 holds the radio buttons. After the five rows r is 6, which puts the two buttons beneath
  // the last edit.
  int r = 1;
  for (const auto& row : rows) {
    t->addWidget(control(new QLabel(QString::fromUtf8(row.label), this), row.labelId), r, 0);
    t->addWidget(control(new QLineEdit(this), row.editId), r, 1, 1, 2);
    ++r;
  }
  FindControl<QLineEdit>(this, kIdPassword)->setEchoMode(QLineEdit::Password);
  t->addWidget(control(new QPushButton(QStringLiteral("1. Test Connection"), this), kIdTest), r, 1);
  t->addWidget(control(new QPushButton(QStringLiteral("2. Create Table"), this), kIdCreate), r, 2);
  layout->addWidget(target);
  platform::ui::AddOkCancel(this, layout);

  connect(text, &QRadioButton::clicked, this, [this] { ShowAndHide(); });
  connect(database, &QRadioButton::clicked, this, [this] { ShowAndHide(); });
  connect(FindControl<QPushButton>(this, kIdTest), &QPushButton::clicked, this,
          [this] { OnTestConnection(); });
  connect(FindControl<QPushButton>(this, kIdCreate), &QPushButton::clicked, this,
          [this] { OnCreateTable(); });
}

// If the stored type is neither of the two, no radio button is checked and ShowAndHide then hides
// the details of both targets.
void CSMSLoggingDlg::Load() {
  const int type = m_settings.GetType();
  FindControl<QRadioButton>(this, kIdTextFile)
      ->setChecked(type == CConfigVelumoLogging::LOG_TYPE_TEXT_FILE);
  FindControl<QRadioButton>(this, kIdDatabase)
      ->setChecked(type == CConfigVelumoLogging::LOG_TYPE_DATABASE);
  const std::vector<std::string>& names = m_settings.GetFields();
  for (int i = 0; i < 11; ++i) {
    const Field& field = kFields[i];
    // A name in the settings is not enough: the field must also exist in this direction. "Status"
    // among the incoming names matches its row but leaves the box clear, since that row has no
    // incoming name.
    const bool logged = m_direction == 0 ? field.outgoing != nullptr : field.incoming != nullptr;
    const bool named = std::any_of(names.begin(), names.end(), [&field](const std::string& name) {
      return IsNameOf(field, name);
    });
    FindControl<QCheckBox>(this, kFieldIds[i])->setChecked(logged && named);
  }
  FindControl<QLineEdit>(this, kIdFilename)
      ->setText(QString::fromStdString(m_settings.GetFilename()));
  FindControl<QLineEdit>(this, kIdDsn)->setText(QString::fromStdString(m_settings.GetDBDSN()));
  FindControl<QLineEdit>(this, kIdUsername)
      ->setText(QString::fromStdString(m_settings.GetDBUsername()));
  FindControl<QLineEdit>(this, kIdPassword)
      ->setText(QString::fromStdString(m_settings.GetDBPassword()));
  FindControl<QLineEdit>(this, kIdTable)
      ->setText(QString::fromStdString(m_settings.GetDBTableName()));
}

// With no target chosen, both sets of controls are hidden. Hidden edits keep their text, so
// switching back and forth loses nothing.
void CSMSLoggingDlg::ShowAndHide() {
  const bool text = FindControl<QRadioButton>(this, kIdTextFile)->isChecked();
  const bool database = FindControl<QRadioButton>(this, kIdDatabase)->isChecked();
  for (int id : {kIdFilenameLabel, kIdFilename}) FindControl<QWidget>(this, id)->setVisible(text);
  for (int id : {kIdDsnLabel, kIdUserLabel, kIdPasswordLabel, kIdTableLabel, kIdDsn, kIdUsername,
                 kIdPassword, kIdTable, kIdTest, kIdCreate})
    FindControl<QWidget>(this, id)->setVisible(database);
}

// Returns the names for this direction in the order of kFields, not in the order the settings had
// them. A stored name that matches no row is therefore left out of the result.
std::vector<std::string> CSMSLoggingDlg::CheckedFields() const {
  std::vector<std::string> fields;
  for (int i = 0; i < 11; ++i) {
    const char* name = m_direction == 0 ? kFields[i].outgoing : kFields[i].incoming;
    if (name && FindControl<QCheckBox>(this, kFieldIds[i])->isChecked()) fields.push_back(name);
  }
  return fields;
}

// Writes only the details of the chosen target, so the object passed in should already hold the
// current settings: after a switch to the text file, the database values stay as they were.
void CSMSLoggingDlg::TakeControls(CConfigVelumoLogging& into) const {
  const bool text = FindControl<QRadioButton>(this, kIdTextFile)->isChecked();
  const bool database = FindControl<QRadioButton>(this, kIdDatabase)->isChecked();
  // With neither button checked, the type is stored as 0.
  into.SetType(text ? CConfigVelumoLogging::LOG_TYPE_TEXT_FILE
                    : (database ? CConfigVelumoLogging::LOG_TYPE_DATABASE : 0));
  into.SetFields(CheckedFields());
  if (text) into.SetFilename(EditText(kIdFilename));
  if (database) {
    into.SetDBDSN(EditText(kIdDsn));
    into.SetDBUsername(EditText(kIdUsername));
    into.SetDBPassword(EditText(kIdPassword));
    into.SetDBTableName(EditText(kIdTable));
  }
}

void CSMSLoggingDlg::accept() {
  std::string error;
  CConfigVelumoLogging copy(error);
  // The copy starts from the current settings because TakeControls fills in only part of them.
  // Working on a copy also leaves m_settings untouched when validation fails.
  copy.CopyValuesFrom(m_settings);
  TakeControls(copy);
  // Validate returns the problems as text, and an empty string means there are none. Otherwise the
  // dialog stays open for correction.
  const std::string problems = copy.Validate();
  if (!problems.empty()) {
    platform::ui::ShowMessage(this, "Please correct the following:-\n\n" + problems,
                              "Log Settings");
    return;
  }
  m_settings.CopyValuesFrom(copy);
  try {
    m_settings.Save(m_direction);
  } catch (...) {
    ShowCurrentError("");
    // A failed save keeps the dialog open, so OK can be pressed again.
    return;
  }
  QDialog::accept();
}

std::string CSMSLoggingDlg::EditText(int id) const {
  return FindControl<QLineEdit>(this, id)->text().toStdString();
}

// Uses the values as typed, before they are saved. The action argument is empty here, while
// OnCreateTable passes the work to be done on the connection.
void CSMSLoggingDlg::OnTestConnection() {
  console::RunOnDataSource(this, EditText(kIdDsn), EditText(kIdUsername), EditText(kIdPassword), {},
                           "Connected OK");
}

void CSMSLoggingDlg::OnCreateTable() {
  // The question comes before anything else, because creating the table destroys the existing one.
  // Any answer but yes ends here.
  if (!platform::ui::AskYesNo(this,
                              "Are you sure you want to create the log table?\n\nWARNING: Any "
                              "existing table and data will be deleted",
                              kConsoleTitle))
    return;
  const std::vector<std::string> fields = CheckedFields();
  // Without a ticked field there would be no columns to create, so this stops before the data
  // source is used.
  if (fields.empty()) {
    platform::ui::ShowMessage(this, "Please select at least one field", kConsoleTitle,
                              platform::ui::MessageIcon::Warning);
    return;
  }
  const std::string table = EditText(kIdTable);
  console::RunOnDataSource(
      this, EditText(kIdDsn), EditText(kIdUsername), EditText(kIdPassword),
      [&](platform::db::Connection& connection) {
        console::CreateMessageLogTable(connection, table, fields);
      },
      "Log Table Created");
}
