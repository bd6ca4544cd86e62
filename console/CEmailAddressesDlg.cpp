/*
 * Lets the user edit a list of addresses and domains as plain text. SetEntries writes the list
 * into the edit box one entry to a line, and GetEntries parses the box afresh on each call, so the
 * text itself is the only state.
 */
#include "console/CEmailAddressesDlg.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "console/ConsoleStrings.h"
#include "foundation/util/StringUtils.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

CEmailAddressesDlg::CEmailAddressesDlg(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Enter Email Addresses"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter email addresses or email domains\n"
                                              "(e.g. john.smith@example.com or example.com)"),
                               this));
  auto* edit = new QPlainTextEdit(this);
  edit->setObjectName(QString::number(kIdEntries));
  layout->addWidget(edit);
  layout->addWidget(
      new QLabel(QStringLiteral("Each email or domain must appear on a separate line."), this));
  platform::ui::AddOkCancel(this, layout);
}

void CEmailAddressesDlg::SetEntries(const std::vector<std::string>& entries) {
  FindControl<QPlainTextEdit>(this, kIdEntries)
      ->setPlainText(QString::fromStdString(JoinStrings(entries, "\r\n", "", "", false, false)));
}

std::vector<std::string> CEmailAddressesDlg::GetEntries() const {
  std::vector<std::string> pieces, entries;
  SplitString(FindControl<QPlainTextEdit>(this, kIdEntries)->toPlainText().toStdString(), "\r\n,;",
              pieces);
  for (const std::string& piece : pieces) {
    const std::string entry = TrimString(ReplaceAll(piece, " ", ""));
    if (entry.empty() || CountChar(entry, '@', -1) > 1) continue;
    entries.push_back(entry);
  }
  return entries;
}
