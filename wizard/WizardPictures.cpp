/*
 * Draws each picture as line art with QPainter, scaled mostly from the target rectangle, so no
 * image files are loaded. DrawWizardPicture takes the picture's number, turns a selected look into
 * its plain counterpart plus white ink, and either hands over to DrawEmailPicture or draws the
 * shape itself. Both build on the small helpers for arrows, phones, envelopes and servers. The
 * helpers use whatever pen and brush are current, so the calling code sets the brush before an
 * arrow and clears it before an outline.
 */
#include "wizard/WizardPictures.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The head is a triangle 7 long and 8 wide with its point at `to`, filled with the current brush.
// From (0,0) to (10,0), d is (1,0) and n is (0,1), which gives the corners (10,0), (3,4) and
// (3,-4). The lower bound of 1 on the length avoids a division by zero when both points coincide.
void Arrow(QPainter& p, QPointF from, QPointF to) {
  p.drawLine(from, to);
  const QPointF d = (to - from) / std::max(1.0, std::hypot(to.x() - from.x(), to.y() - from.y()));
  const QPointF n(-d.y(), d.x());
  QPolygonF head;
  head << to << to - d * 7 + n * 4 << to - d * 7 - n * 4;
  p.drawPolygon(head);
}

// Needs an empty brush, or the body and the screen would be filled in. The keys are nine dots, at
// 25, 50 and 75% of the width and 60, 71 and 82% of the height.
void Phone(QPainter& p, const QRectF& r) {
  p.drawRoundedRect(r, 3, 3);
  p.drawRect(QRectF(r.left() + r.width() * 0.15, r.top() + r.height() * 0.12, r.width() * 0.7,
                    r.height() * 0.35));
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      p.drawPoint(QPointF(r.left() + r.width() * (0.25 + col * 0.25),
                          r.top() + r.height() * (0.6 + row * 0.11)));
    }
  }
}

// The flap is two lines from the upper corners that meet in the middle of the rectangle.
void Envelope(QPainter& p, const QRectF& r) {
  p.drawRect(r);
  p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y()));
  p.drawLine(QPointF(r.center().x(), r.center().y()), r.topRight());
}

// Three lines at the quarter heights divide the box into four units, each line stopping 3 short of
// the sides.
void Server(QPainter& p, const QRectF& r) {
  p.drawRect(r);
  for (int i = 1; i < 4; ++i) {
    const double y = r.top() + r.height() * i / 4;
    p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
  }
}

// E-mail pictures: 137 the question, 141/142 polling or listening (144/143 selected), 145 the
// mail server, 146 the mailbox; 155 done, 156 the dialling code.
void DrawEmailPicture(QPainter& p, const QRectF& r, int id, const QColor& ink) {
  // Both boxes are centred on the middle height, where the arrows run; `right` also sets where the
  // arrows end in 141 and 142.
  const QRectF left(r.left() + 4, r.center().y() - r.height() * 0.22, r.width() * 0.3,
                    r.height() * 0.44);
  const QRectF right(r.right() - 4 - r.width() * 0.22, r.top() + 6, r.width() * 0.22,
                     r.height() - 12);
  const double y = r.center().y();
  switch (id) {
    case 137:
      Envelope(p, left);
      p.setBrush(ink);
      Arrow(p, {left.right() + 4, y}, {right.left() - 4, y});
      p.setBrush(Qt::NoBrush);
      Phone(p, right);
      break;
    case 141:
    case 142:
      Server(p, QRectF(r.left() + 4, r.top() + 6, r.width() * 0.22, r.height() - 12));
      p.setBrush(ink);
      Arrow(p, {r.left() + r.width() * 0.3, y - 6}, {right.left() - 4, y - 6});
      // The upper arrow runs from server to phone in both pictures. The lower one runs the same
      // way for 141 and back to the server for 142.
      Arrow(
          p,
          id == 141 ? QPointF(r.left() + r.width() * 0.3, y + 6) : QPointF(right.left() - 4, y + 6),
          id == 141 ? QPointF(right.left() - 4, y + 6)
                    : QPointF(r.left() + r.width() * 0.3, y + 6));
      p.setBrush(Qt::NoBrush);
      Phone(p, right);
      break;
    case 145:
      Server(p, QRectF(r.center().x() - r.width() * 0.15, r.top() + 6, r.width() * 0.3,
                       r.height() - 12));
      break;
    case 146:
      Envelope(p, QRectF(r.center().x() - r.width() * 0.22, r.top() + r.height() * 0.25,
                         r.width() * 0.44, r.height() * 0.5));
      break;
    // The tick has a fixed size, 42 wide and 32 high around the centre, and does not scale with
    // the rectangle. Its thicker pen lasts until the caller's restore.
    case 155: {
      QPainterPath tick;
      tick.moveTo(r.center().x() - 20, y);
      tick.lineTo(r.center().x() - 6, y + 14);
      tick.lineTo(r.center().x() + 22, y - 18);
      p.setPen(QPen(ink, 5));
      p.drawPath(tick);
      break;
    }
    case 156: {
      // The globe is 80% of the height across, and the plus sign is centred in the room to its
      // left. In a rectangle 100 by 60 the globe is 48 wide and starts at 26, so the sign gets 26
      // by 60.
      const QRectF globe(r.center().x() - r.height() * 0.4, r.top() + r.height() * 0.1,
                         r.height() * 0.8, r.height() * 0.8);
      p.drawEllipse(globe);
      p.drawEllipse(globe.adjusted(globe.width() * 0.3, 0, -globe.width() * 0.3, 0));
      p.drawLine(QPointF(globe.left(), globe.center().y()),
                 QPointF(globe.right(), globe.center().y()));
      QFont f = p.font();
      f.setBold(true);
      f.setPixelSize(static_cast<int>(r.height() * 0.35));
      p.setFont(f);
      p.drawText(QRectF(r.left(), r.top(), globe.left() - r.left(), r.height()), Qt::AlignCenter,
                 "+");
      break;
    }
    default:
      break;
  }
}

}  // namespace

void DrawWizardPicture(QPainter& p, const QRect& where, int id) {
  // These numbers must be taken out first: the tests further down treat everything from 151 up as
  // a selected transport, which would catch 155 and 156.
  if (id == 137 || (id >= 141 && id <= 146) || id == 155 || id == 156) {
    const bool chosen = id == 143 || id == 144;
    // The selected numbers run crosswise to the plain ones: 143 is the look of 142, and 144 that
    // of 141.
    const int picture = id == 143 ? 142 : id == 144 ? 141 : id;
    // The background is not painted here, so the white ink of a selected picture needs a dark
    // ground already in place.
    const QColor ink = chosen ? QColor(255, 255, 255) : QColor(20, 60, 140);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 2));
    p.setBrush(Qt::NoBrush);
    DrawEmailPicture(p, QRectF(where), picture, ink);
    p.restore();
    return;
  }
  const bool selected = (id >= 133 && id <= 135) || id >= 151;
  // 133 and 134 also cross over, to 131 and 130, while transports shift by four, so 151 becomes
  // 147. A number that ends up matching no branch below, such as 138, draws nothing.
  const int base = id == 133 ? 131 : id == 134 ? 130 : id == 135 ? 132 : id >= 151 ? id - 4 : id;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = selected ? QColor(255, 255, 255) : QColor(20, 60, 140);
  p.setPen(QPen(ink, 2));
  p.setBrush(Qt::NoBrush);
  const QRectF r(where);
  if ((base >= 130 && base <= 132) || base == 136) {
    // The phone takes the middle 24% of the width, which leaves 38% on each side for an arrow or
    // the question mark.
    const QRectF phone(r.left() + r.width() * 0.38, r.top() + 6, r.width() * 0.24, r.height() - 12);
    Phone(p, phone);
    p.setBrush(ink);
    const double y = r.center().y();
    // An arrow leaving the phone means sending and one arriving means receiving; 132 passes both
    // tests and gets both arrows.
    if (base == 130 || base == 132) Arrow(p, {phone.right() + 4, y}, {r.right() - 6, y});
    if (base == 131 || base == 132) Arrow(p, {r.left() + 6, y}, {phone.left() - 4, y});
    if (base == 136) {
      p.setBrush(Qt::NoBrush);
      QFont f = p.font();
      f.setBold(true);
      f.setPixelSize(static_cast<int>(r.height() * 0.5));
      p.setFont(f);
      p.drawText(QRectF(phone.right(), r.top(), r.right() - phone.right(), r.height()),
                 Qt::AlignCenter, "?");
    }
  } else if (base == 147) {  // GSM modem: a box with an aerial
    p.drawRect(QRectF(r.left() + 3, r.center().y(), r.width() - 6, r.height() * 0.35));
    p.drawLine(QPointF(r.right() - 8, r.center().y()), QPointF(r.right() - 8, r.top() + 3));
  } else if (base == 148) {  // mobile phone
    Phone(p, QRectF(r.left() + r.width() * 0.25, r.top() + 2, r.width() * 0.5, r.height() - 4));
  } else if (base == 149) {  // internet gateway: a globe
    // The diameter comes from the width less 4, centred on the middle height; the inner ellipse,
    // 40% as wide, serves as the meridians.
    const QRectF globe(r.left() + 2, r.center().y() - r.width() / 2 + 2, r.width() - 4,
                       r.width() - 4);
    p.drawEllipse(globe);
    p.drawEllipse(globe.adjusted(globe.width() * 0.3, 0, -globe.width() * 0.3, 0));
    p.drawLine(QPointF(globe.left(), globe.center().y()),
               QPointF(globe.right(), globe.center().y()));
  } else if (base == 150) {  // telephone modem: a handset over a box
    p.drawRect(QRectF(r.left() + 3, r.center().y() + 2, r.width() - 6, r.height() * 0.3));
    QPainterPath handset;
    handset.moveTo(r.left() + 4, r.center().y() - 2);
    // The curve rises only halfway to its control point: in a rectangle 40 high the ends lie at 18
    // from the top and the peak at 9.
    handset.quadTo(r.center().x(), r.top(), r.right() - 4, r.center().y() - 2);
    p.drawPath(handset);
  }
  p.restore();
}
