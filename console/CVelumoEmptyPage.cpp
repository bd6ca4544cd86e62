/*
 * Lays out one wrapped note with a stretch below it to keep it at the top, all within BuildPage.
 */
#include "console/CVelumoEmptyPage.h"

#include <QLabel>
#include <QVBoxLayout>

CVelumoEmptyPage::CVelumoEmptyPage(const QString& caption) : PropertyPage(caption) {}

void CVelumoEmptyPage::BuildPage() {
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(tr("These settings are edited with velumo-reg in this version."), this);
  note->setWordWrap(true);
  layout->addWidget(note);
  layout->addStretch();
}
