/*
 * Paints a wizard page's header band and frames, leaving the picture itself to an override of
 * DrawPicture. SetPicture stores the id and size and asks for a repaint. The title is looked up in
 * the page's child label at each paint, so that label is the only place that holds it.
 */
#include "platform/ui/CDorvikWizardPropPage.h"

#include <QLabel>
#include <QPainter>

namespace platform::ui {

CDorvikWizardPropPage::CDorvikWizardPropPage() {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

void CDorvikWizardPropPage::SetPicture(int id, int width, int height) {
  m_pictureId = id;
  m_pictureWidth = width;
  m_pictureHeight = height;
  update();
}

QString CDorvikWizardPropPage::Title() const {
  const auto* title = findChild<QLabel*>(QString::number(kTitleId));
  return title ? title->text() : QStringLiteral("No Title");
}

void CDorvikWizardPropPage::DrawPicture(QPainter&, const QRect&, int, bool) const {}

// The light lines are drawn last and so own the top-right and bottom-left corners. The painter
// keeps the light pen afterwards.
void DrawSunkenFrame(QPainter& painter, const QRect& r, const QPalette& palette) {
  painter.setPen(palette.color(QPalette::Dark));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(palette.color(QPalette::Light));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
}

void CDorvikWizardPropPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect client = rect();
  const QRect band(client.left(), client.top(), client.width(), kBandHeight);
  painter.fillRect(client, palette().color(QPalette::Base));

  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.setPen(palette().color(QPalette::Text));
  // The picture starts at x 10, so 25 leaves a gap of 15 after it: a width of 110 puts the title
  // at 135. Without a picture it starts at 25.
  const int left = (m_pictureId == -1 ? 0 : m_pictureWidth) + 25;
  painter.drawText(QRect(left, 15, client.right() - 10 - left, kBandHeight - 15),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Title());
  if (m_pictureId != -1) {
    DrawPicture(painter, QRect(10, 5, m_pictureWidth, m_pictureHeight), m_pictureId, false);
  }
  DrawSunkenFrame(painter, band.adjusted(0, 0, -1, -1), palette());
  // The band's frame ends at y 78 and this one starts at y 80, so the two do not overlap.
  DrawSunkenFrame(painter,
                  QRect(QPoint(0, kBandHeight), client.bottomRight()).adjusted(0, 0, -1, -1),
                  palette());
}

}  // namespace platform::ui
