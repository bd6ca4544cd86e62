#pragma once
// A drawn option: a picture at the left, a bold caption and a word-wrapped description (the
// button's text split at the first "{:}"). Looks: selected (dark blue, highlight text, the
// selected picture and a focus frame), unavailable (grey text, chequered picture), normal.
// A click is reported as usual (clicked); the button changes nothing itself: the page keeps the
// group (OptionGroup).
//
// Pictures are drawn by the function installed with SetPicturePainter (none: no picture).

#include <functional>
#include <vector>

#include <QAbstractButton>

namespace platform::ui {

class CBitmapOptionButton : public QAbstractButton {
 public:
  using PicturePainter = std::function<void(QPainter&, const QRect&, int id)>;

  explicit CBitmapOptionButton(QWidget* parent = nullptr);

  // Repaints only when the flag changes.
  void SetSelected(bool selected);
  void SetAvailable(bool available);
  bool IsSelected() const { return m_selected; }
  bool IsAvailable() const { return m_available; }

  // An icon picture (32x32 at 10,10; text from x 50).
  void SetIcon(int id);
  // Picture pair, centred vertically at x 10; text from picture width + 25.
  void SetBitmaps(int normalId, int selectedId, int width, int height);
  void SetTextOffset(int pixels) { m_textOffset = pixels; }

  static void SetPicturePainter(PicturePainter painter);
  // How often the button was painted (a repaint that was not needed shows here).
  int PaintCount() const { return m_paintCount; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_selected = false;
  bool m_available = true;
  int m_kind = 1;
  int m_normalId = 0;
  int m_selectedId = 0;
  int m_width = 32;
  int m_height = 32;
  int m_textOffset = 0;
  int m_paintCount = 0;
};

// At most one option of a group is selected; choosing an unavailable one changes nothing.
class OptionGroup {
 public:
  void Add(CBitmapOptionButton* button, int value) { m_options.push_back({button, value}); }
  // True when the option was chosen.
  bool Choose(CBitmapOptionButton* button);
  bool ChooseValue(int value);
  // The value of the selected option, or `none`.
  int SelectedValue(int none) const;

 private:
  struct Option {
    CBitmapOptionButton* button;
    int value;
  };
  std::vector<Option> m_options;
};

}  // namespace platform::ui
