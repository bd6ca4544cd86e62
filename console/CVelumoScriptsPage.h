#pragma once
// The Scripts page: the incoming-message script and the notification script (a program path
// or an HTTP address), read each time the page is built and written by OK and Apply
// (UseIncomingSMSScript, IncomingSMSScript, UseNotificationScript, NotificationScript) unless
// the sheet is read-only. The notification group shows only while the Advanced page has a
// delivery or sent notification switched on.

#include <QString>
#include <string>

#include "platform/ui/PropertyPage.h"

class CVelumoPropSheet;

class CVelumoScriptsPage : public platform::ui::PropertyPage {
 public:
  static constexpr int kIdUseIncoming = 1029, kIdIncomingScript = 1030, kIdBrowseIncoming = 1017,
                       kIdNotificationGroup = 1036, kIdNotificationText = 1037,
                       kIdUseNotification = 1031, kIdNotificationScript = 1032,
                       kIdBrowseNotification = 1018;
  // The script picker's file types: any program runs as a script, so every file comes first.
  static constexpr const char* kScriptFilter =
      "All Files (*);;VBS Script (*.vbs);;Java Script (*.js)";

  CVelumoScriptsPage();
  void SetPropSheet(CVelumoPropSheet* sheet) { m_sheet = sheet; }
  void BuildControls() override;
  void BuildPage() override;
  void OnSetActive() override;
  bool OnApply() override;

  // The file chooser of the browse buttons; answers the chosen path or an empty text. Tests
  // replace it.
  using Chooser = QString (*)(QWidget* owner);
  static void SetFileChooser(Chooser chooser);

 private:
  void UpdateControls();
  void OnChange();
  void Browse(int editId);
  // Writes a script value unless it is the stored one as shown (UrlAsShown).
  void SetScriptValue(const char* name, const std::string& text);

  CVelumoPropSheet* m_sheet = nullptr;
};
