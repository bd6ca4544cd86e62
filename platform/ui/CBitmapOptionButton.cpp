/*
 * Paints an option from its stored state and keeps a group's selection. The setters record flags,
 * picture ids and sizes; paintEvent derives colours, text rectangles and the picture from them and
 * hands the picture to one function shared by all buttons. OptionGroup works through SetSelected,
 * so a button whose flag changes schedules its own repaint.
 */
#include "platform/ui/CBitmapOptionButton.h"

#include <QPainter>

namespace platform::ui {
namespace {

// Made on first use, so a painter can be installed even while other static objects are being
// initialised. Returned by reference because SetPicturePainter assigns to it.
CBitmapOptionButton::PicturePainter& Painter() {
  static CBitmapOptionButton::PicturePainter painter;
  return painter;
}

// A one-pixel checkerboard of white over the picture, which greys it out.
void DrawHalftone(QPainter& painter, const QRect& r) {
  // Saving and restoring keeps the empty pen and the pattern brush from leaking into later
  // drawing.
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(Qt::white, Qt::Dense4Pattern));
  painter.drawRect(r);
  painter.restore();
}

}  // namespace

CBitmapOptionButton::CBitmapOptionButton(QWidget* parent) : QAbstractButton(parent) {
  SetIcon(128);
  setFocusPolicy(Qt::StrongFocus);
}

void CBitmapOptionButton::SetSelected(bool selected) {
  if (selected == m_selected) return;
  m_selected = selected;
  update();
}

void CBitmapOptionButton::SetAvailable(bool available) {
  if (available == m_available) return;
  m_available = available;
  update();
}

// One id serves both states, so selecting an icon option does not change its picture.
void CBitmapOptionButton::SetIcon(int id) {
  m_kind = 1;
  m_normalId = m_selectedId = id;
  m_width = m_height = 32;
}

void CBitmapOptionButton::SetBitmaps(int normalId, int selectedId, int width, int height) {
  m_kind = 2;
  m_normalId = normalId;
  m_selectedId = selectedId;
  m_width = width;
  m_height = height;
}

// Applies to every button. An empty function turns pictures off, as paintEvent tests it before the
// call.
void CBitmapOptionButton::SetPicturePainter(PicturePainter painter) {
  Painter() = std::move(painter);
}

// Five pixels above and below the picture, but at least 56: a height of 32 gives 56, a height of
// 65 gives 75.
QSize CBitmapOptionButton::sizeHint() const { return {380, std::max(m_height + 10, 56)}; }

void CBitmapOptionButton::paintEvent(QPaintEvent*) {
  ++m_paintCount;
  QPainter painter(this);
  const QRect item = rect();
  const QPalette& pal = palette();
  QColor background = pal.color(QPalette::Base);
  QColor text = pal.color(QPalette::Text);
  int pictureId = m_normalId;
  // Unavailable is tested first and wins over selected for the colours and the picture; the frame
  // below still follows the selected flag.
  if (!m_available) {
    text = pal.color(QPalette::Disabled, QPalette::Text);
  } else if (m_selected) {
    background = QColor(10, 36, 106);
    text = pal.color(QPalette::HighlightedText);
    pictureId = m_selectedId;
  }
  painter.fillRect(item, background);
  if (m_selected || hasFocus()) {
    QPen pen(m_selected ? text : pal.color(QPalette::Text), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(item.adjusted(0, 0, -1, -1));
  }

  // A picture's text begins level with its top: in a button 75 high, a 48x65 picture puts the text
  // at x 73, y 5, plus the text offset.
  QRect textRect = m_kind == 1
                       ? QRect(QPoint(50, 5), QPoint(item.right() - 10, item.bottom()))
                       : QRect(QPoint(m_width + 25, m_textOffset + (item.height() - m_height) / 2),
                               QPoint(item.right() - 10, item.bottom()));
  const QString all = this->text();
  // "Fast{:}Uses more memory" splits at 4: the caption is the first four characters and the
  // description starts at 7, past the mark. A second mark would stay in the description.
  const int split = all.indexOf(QStringLiteral("{:}"));
  const QString caption = split < 0 ? all : all.left(split);
  const QString description = split < 0 ? QString() : all.mid(split + 3);

  QFont bold = font();
  bold.setBold(true);
  painter.setPen(text);
  painter.setFont(bold);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
  // Moves only the top edge, so the description gets the space left under the caption.
  textRect.setTop(textRect.top() + QFontMetrics(bold).height() + 2);
  painter.setFont(font());
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, description);

  const QRect picture =
      m_kind == 1 ? QRect(10, 10, 32, 32) : QRect(10, (height() - m_height) / 2, m_width, m_height);
  if (Painter()) Painter()(painter, picture, pictureId);
  if (!m_available) DrawHalftone(painter, picture);
}

// The refusal comes before the clearing, so a failed choice leaves the previous one selected.
bool OptionGroup::Choose(CBitmapOptionButton* button) {
  if (!button->IsAvailable()) return false;
  for (const Option& option : m_options) option.button->SetSelected(false);
  button->SetSelected(true);
  return true;
}

// The first option with this value decides, even when it is unavailable; a later duplicate is not
// tried.
bool OptionGroup::ChooseValue(int value) {
  for (const Option& option : m_options) {
    if (option.value == value) return Choose(option.button);
  }
  return false;
}

// `none` should be a value that no option uses, or the caller cannot tell the two apart.
int OptionGroup::SelectedValue(int none) const {
  for (const Option& option : m_options) {
    if (option.button->IsSelected()) return option.value;
  }
  return none;
}

}  // namespace platform::ui
