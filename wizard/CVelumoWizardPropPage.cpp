/*
 * Gives the wizard pages their common layout and text handling. Controls are created as children
 * of the page, placed in dialog units and named by their decimal id, and that name is how pages
 * find them again. ReplaceTags is virtual: the base fills in the usage, and the transport page
 * adds direction and transport on top. Both read the model at the time of the call, so text
 * already put in a control does not follow later changes.
 */
#include "wizard/CVelumoWizardPropPage.h"

#include <QAbstractButton>
#include <QLabel>

#include "platform/ui/MessageBoxes.h"
#include "wizard/WizardPictures.h"

namespace {

int Px(int du) { return static_cast<int>(du * CVelumoWizardPropPage::kPixelsPerDu + 0.5); }

}  // namespace

CVelumoWizardPropPage::CVelumoWizardPropPage(WizardSettings& model) : m_model(model) {}

QSize CVelumoWizardPropPage::sizeHint() const { return {Px(kWidthDu), Px(kHeightDu)}; }

// At most one of the three conditions holds. With neither direction set, usage stays null and the
// tags remain in the text.
QString CVelumoWizardPropPage::ReplaceTags(const QString& text) const {
  QString out = text;
  const char* usage = nullptr;
  const char* usagev = nullptr;
  if (m_model.send && !m_model.receive) usage = "send", usagev = "sending";
  if (m_model.send && m_model.receive) usage = "send and receive", usagev = "sending and receiving";
  if (!m_model.send && m_model.receive) usage = "receive", usagev = "receiving";
  if (usage) {
    out.replace(QStringLiteral("[smsusage]"), QString::fromUtf8(usage));
    out.replace(QStringLiteral("[smsusagev]"), QString::fromUtf8(usagev));
  }
  return out;
}

// Calls the virtual ReplaceTags, so on a transport page the direction tags are replaced as well.
// An id that matches no label or button is ignored.
void CVelumoWizardPropPage::ReplaceTagsInControl(int id) {
  if (auto* label = findChild<QLabel*>(QString::number(id)))
    label->setText(ReplaceTags(label->text()));
  if (auto* button = findChild<QAbstractButton*>(QString::number(id))) {
    button->setText(ReplaceTags(button->text()));
  }
}

bool CVelumoWizardPropPage::OnQueryCancel() {
  return platform::ui::AskYesNo(
      this,
      "Are you sure you want to exit the Velumo Setup Wizard?\n\nYou can restart it at another "
      "time: "
      "open Velumo Setup Wizard in the applications menu, or run velumo-setup-wizard.",
      kCaption);
}

void CVelumoWizardPropPage::DrawPicture(QPainter& painter, const QRect& where, int id, bool) const {
  DrawWizardPicture(painter, where, id);
}

void CVelumoWizardPropPage::Place(QWidget* widget, int id, int x, int y, int width, int height) {
  // Id 0 leaves the widget unnamed, so it cannot be looked up by id.
  if (id != 0) widget->setObjectName(QString::number(id));
  widget->setGeometry(Px(x), Px(y), Px(width), Px(height));
}

QLabel* CVelumoWizardPropPage::AddText(int id, const QString& text, int x, int y, int width,
                                       int height, bool centred) {
  auto* label = new QLabel(text, this);
  label->setWordWrap(true);
  label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
  Place(label, id, x, y, width, height);
  return label;
}

platform::ui::CBitmapOptionButton* CVelumoWizardPropPage::AddOption(
    platform::ui::OptionGroup& group, int id, int value, const QString& text, int x, int y,
    int width, int height) {
  auto* button = new platform::ui::CBitmapOptionButton(this);
  button->setText(text);
  Place(button, id, x, y, width, height);
  group.Add(button, value);
  // The handler keeps a reference to the group, which must therefore outlive every click on the
  // button. Pass a member of the page, not a local.
  connect(button, &QAbstractButton::clicked, this, [&group, button] { group.Choose(button); });
  return button;
}

QLabel* CVelumoWizardPropPage::AddTitle(const QString& text, int width, int height) {
  QLabel* title = AddText(kTitleId, text, 7, 7, width, height, true);
  title->hide();
  return title;
}

void CVelumoWizardPropPage::SetUsagePicture() {
  if (m_model.send || m_model.receive) {
    SetPicture(m_model.send && m_model.receive ? 132 : m_model.send ? 130 : 131);
  } else {
    // With neither direction in use there is no picture to show.
    SetPicture(-1, 0, 0);
  }
}

QString CVelumoTransportPropPage::ReplaceTags(const QString& text) const {
  // The base goes first; then a receive page turns "[dirp]" into "received" and "[dirv]" into
  // "receiving".
  QString out = CVelumoWizardPropPage::ReplaceTags(text);
  const bool send = m_direction == WizardSettings::kSend;
  out.replace(QStringLiteral("[dir]"), send ? QStringLiteral("send") : QStringLiteral("receive"));
  out.replace(QStringLiteral("[dirp]"), send ? QStringLiteral("sent") : QStringLiteral("received"));
  out.replace(QStringLiteral("[dirv]"),
              send ? QStringLiteral("sending") : QStringLiteral("receiving"));
  // The transport is that of this page's own direction, so the send and receive pages can name
  // different ones.
  const int transport = send ? Model().sendTransport : Model().receiveTransport;
  out.replace(QStringLiteral("[transport]"),
              QString::fromStdString(WizardSettings::GetTransportDisplayName(transport)));
  return out;
}
