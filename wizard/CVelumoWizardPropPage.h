#pragma once
// The base of every wizard page: the header band with the wizard's pictures, the exit
// question on Cancel, the usage tags ("[smsusage]", "[smsusagev]") and controls placed in
// dialog units of the page templates.

#include <QString>

#include "platform/ui/CBitmapOptionButton.h"
#include "platform/ui/CDorvikWizardPropPage.h"
#include "wizard/WizardSettings.h"

class QLabel;

class CVelumoWizardPropPage : public platform::ui::CDorvikWizardPropPage {
 public:
  static constexpr const char* kCaption = "Velumo Setup Wizard";
  // Page size in dialog units, and pixels per dialog unit.
  static constexpr int kWidthDu = 275;
  static constexpr int kHeightDu = 207;
  static constexpr double kPixelsPerDu = 1.75;

  explicit CVelumoWizardPropPage(WizardSettings& model);

  virtual QString ReplaceTags(const QString& text) const;
  void ReplaceTagsInControl(int id);

  bool OnQueryCancel() override;
  void DrawPicture(QPainter& painter, const QRect& where, int id, bool selected) const override;
  QSize sizeHint() const override;

  WizardSettings& Model() const { return m_model; }

 protected:
  // Puts a widget at a place of the page template (dialog units) and names it by its id.
  void Place(QWidget* widget, int id, int x, int y, int width, int height);
  QLabel* AddText(int id, const QString& text, int x, int y, int width, int height,
                  bool centred = false);
  // An option of `group`, worth `value`, at a place of the page template; a click chooses it.
  platform::ui::CBitmapOptionButton* AddOption(platform::ui::OptionGroup& group, int id, int value,
                                               const QString& text, int x, int y, int width,
                                               int height);
  // The hidden title 1012 the header band shows.
  QLabel* AddTitle(const QString& text, int width = 261, int height = 11);
  // The picture of the model's usage: 130 sending, 131 receiving, 132 both, none when neither.
  void SetUsagePicture();

 private:
  WizardSettings& m_model;
};

// Pages that work on one direction and its transport: "[dir]", "[dirp]", "[dirv]" and
// "[transport]" after the usage tags.
class CVelumoTransportPropPage : public CVelumoWizardPropPage {
 public:
  CVelumoTransportPropPage(WizardSettings& model, bool direction)
      : CVelumoWizardPropPage(model), m_direction(direction) {}
  QString ReplaceTags(const QString& text) const override;
  bool Direction() const { return m_direction; }

 private:
  bool m_direction;
};
