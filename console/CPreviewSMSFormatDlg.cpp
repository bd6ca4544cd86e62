/*
 * Shows a text in a read-only box with a Close button that ends the dialog as accepted.
 */
#include "console/CPreviewSMSFormatDlg.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CPreviewSMSFormatDlg::CPreviewSMSFormatDlg(const std::string& text, QWidget* owner)
    : QDialog(owner) {
  setWindowTitle(QStringLiteral("Preview SMS Format"));
  auto* layout = new QVBoxLayout(this);
  auto* edit = new QPlainTextEdit(QString::fromStdString(text), this);
  edit->setObjectName(QString::number(kIdText));
  edit->setReadOnly(true);
  // Neither the text nor the button takes the focus, so no cursor appears in the preview; as the
  // default button, Close still answers the Enter key.
  edit->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(edit);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("1"));
  close->setDefault(true);
  close->setFocusPolicy(Qt::NoFocus);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
  resize(320, 200);
}
