#pragma once
// A wizard page with a header band: the page's title in bold on the window colour across the
// top 80 pixels, its picture at the left, sunken frames around the band and the rest of the
// page; the whole page is window-coloured. The title is the text of the page's control
// "1012" (hidden in the page), "No Title" without one.
//
// Pictures are drawn, not loaded: DrawPicture paints picture `id` into a rectangle (the
// default draws nothing); a page family overrides it with its own pictures.

#include <QRect>

#include "platform/ui/WizardPage.h"

class QPainter;

namespace platform::ui {

class CDorvikWizardPropPage : public WizardPage {
 public:
  static constexpr int kBandHeight = 80;
  static constexpr int kTitleId = 1012;

  CDorvikWizardPropPage();

  void SetPicture(int id) { SetPicture(id, 110, 65); }
  void SetPicture(int id, int width, int height);
  int PictureId() const { return m_pictureId; }
  // The title the band shows now.
  QString Title() const;

  virtual void DrawPicture(QPainter& painter, const QRect& where, int id, bool selected) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_pictureId = -1;
  int m_pictureWidth = 0;
  int m_pictureHeight = 0;
};

// A sunken 3D frame (shadow top-left, light bottom-right) around `r`.
void DrawSunkenFrame(QPainter& painter, const QRect& r, const QPalette& palette);

}  // namespace platform::ui
