/*
 * Builds the whole dialog in its constructor: an icon beside three lines of text, above an OK
 * button that accepts the dialog. Each text label carries its numeric id as its object name.
 */
#include "console/CAboutDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/ui/DialogLayout.h"
#include "version/ProductVersion.h"

CAboutDlg::CAboutDlg(QWidget* owner, const QString& programName) : QDialog(owner) {
  setWindowTitle(QStringLiteral("About ") + programName);
  auto* layout = new QVBoxLayout(this);
  // This layout and the texts layout start without a parent; the addLayout calls below hand them
  // over, and Qt then frees them with the dialog.
  auto* top = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  auto addText = [&](int id, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::number(id));
    texts->addWidget(label);
  };
  addText(kIdVersion,
          programName + QStringLiteral(" Version ") + QString::fromUtf8(kVelumoVersion));
  addText(kIdLine1, tr("SMS messaging server for GSM handsets, modems and gateways"));
  addText(kIdLine2, tr("Copyright (C) Korrinth"));
  top->addLayout(texts);
  layout->addLayout(top);
  platform::ui::AddButtonRow(this, layout, {{platform::ui::kIdOk, "OK"}}, true);
  // The lookup has to follow AddButtonRow, which creates the button it finds.
  auto* ok = platform::ui::FindControl<QPushButton>(this, platform::ui::kIdOk);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
