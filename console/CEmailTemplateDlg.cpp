/*
 * Edits one report template: its subject, body and generate flag. The constructor only builds the
 * controls; LoadTemplate fills them from the configuration object, and StoreTemplate puts them
 * back into it for the caller to save. StoreTemplate compares the body with the text kept by
 * LoadTemplate, so both must be called with the same index, load first. OK and Cancel do not store
 * anything by themselves.
 */
#include "console/CEmailTemplateDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "platform/ui/DialogLayout.h"

using platform::ui::FindControl;

namespace {
// Both button rows use this order: the id of a button is the first id of its row plus the position
// here, so the subject row runs from 1017 to 1020 and the body row from 1021 to 1024.
constexpr const char* kTags[4] = {"<PhoneNumber>", "<TextMessage>", "<Transport>",
                                  "<ErrorMessage>"};
}

CEmailTemplateDlg::CEmailTemplateDlg(CEmailGWConfiguration* config, QWidget* owner)
    : QDialog(owner), m_config(config) {
  setWindowTitle(QStringLiteral("Email Template"));
  auto* layout = new QVBoxLayout(this);
  auto* head = new QHBoxLayout();
  head->addWidget(new QLabel(QStringLiteral("Email Template For:"), this));
  auto* title = new QLabel(this);
  title->setObjectName(QString::number(kIdTitle));
  head->addWidget(title, 1);
  layout->addLayout(head);
  auto* group = new QGroupBox(QStringLiteral("Email Template"), this);
  auto* g = new QVBoxLayout(group);
  auto* generate = new QCheckBox(QStringLiteral("Generate this message"), group);
  generate->setObjectName(QString::number(kIdGenerate));
  g->addWidget(generate);
  g->addWidget(new QLabel(QStringLiteral("Subject"), group));
  auto* subject = new QLineEdit(group);
  subject->setObjectName(QString::number(kIdSubject));
  g->addWidget(subject);
  // Adds a row of tag buttons tied to one edit. The target is captured by value because the lambda
  // outlives this call.
  auto tagRow = [this, group, g](int firstId, QWidget* target) {
    auto* row = new QHBoxLayout();
    for (int i = 0; i < 4; ++i) {
      auto* button = new QPushButton(QString::fromUtf8(kTags[i]), group);
      button->setObjectName(QString::number(firstId + i));
      connect(button, &QPushButton::clicked, this, [target, tag = kTags[i]] {
        // Only the cast that matches the target's class gives a pointer, so one lambda serves both
        // the single-line subject and the multi-line body. The tag goes in at the cursor and
        // replaces a selection.
        if (auto* line = qobject_cast<QLineEdit*>(target)) line->insert(QString::fromUtf8(tag));
        if (auto* text = qobject_cast<QPlainTextEdit*>(target))
          text->insertPlainText(QString::fromUtf8(tag));
        // The click moved the focus to the button; giving it back lets the user go on typing after
        // the tag.
        target->setFocus();
      });
      row->addWidget(button);
    }
    g->addLayout(row);
  };
  tagRow(kIdFirstSubjectTag, subject);
  g->addWidget(new QLabel(QStringLiteral("Body:"), group));
  auto* body = new QPlainTextEdit(group);
  body->setObjectName(QString::number(kIdBody));
  g->addWidget(body);
  tagRow(kIdFirstBodyTag, body);
  layout->addWidget(group);
  platform::ui::AddOkCancel(this, layout);
  resize(460, 420);
}

void CEmailTemplateDlg::LoadTemplate(int index, const std::string& title) {
  FindControl<QLabel>(this, kIdTitle)->setText(QString::fromStdString(title));
  FindControl<QCheckBox>(this, kIdGenerate)->setChecked(m_config->IsReportEnabled(index));
  FindControl<QLineEdit>(this, kIdSubject)
      ->setText(QString::fromStdString(m_config->GetReportSubject(index)));
  // The body is kept exactly as stored, since the edit control does not preserve its carriage
  // returns.
  m_loadedBody = m_config->GetReportTemplate(index);
  FindControl<QPlainTextEdit>(this, kIdBody)->setPlainText(QString::fromStdString(m_loadedBody));
}

void CEmailTemplateDlg::StoreTemplate(int index) {
  // The edit keeps line feeds only: an untouched body goes back as loaded, an edited one with
  // every line break as the CR LF pair typed.
  const QString shown = FindControl<QPlainTextEdit>(this, kIdBody)->toPlainText();
  // A loaded "a\nb" left alone is stored as "a\nb"; changed to "a\nbc" it is stored as "a\r\nbc".
  // Working byte by byte does not split UTF-8 characters, because neither control code occurs
  // inside a multi-byte sequence.
  std::string body = shown.toStdString();
  std::string out;
  for (char c : body) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  m_config->SetReportSubject(index, FindControl<QLineEdit>(this, kIdSubject)->text().toStdString());
  m_config->SetReportTemplate(
      index,
      shown == QString::fromStdString(m_loadedBody).remove(QChar('\r')) ? m_loadedBody : out);
  m_config->SetReportEnabled(index, FindControl<QCheckBox>(this, kIdGenerate)->isChecked());
}
