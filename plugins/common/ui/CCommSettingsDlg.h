#pragma once
// The serial line settings dialog ("Comms Settings"): baud rate, parity, data bits and stop
// bits as drop-down lists, shown from and built into a line settings text such as
// "baud=19200 parity=N data=8 stop=1". The baud rate list is hidden where the rate is chosen
// elsewhere; the built text then has no "baud=".
//
// OK keeps the text built from the lists as the current text; Cancel keeps the current text as
// it was. A list left without a selection (a text that could not be read, or a rate missing from
// the list) is refused at OK with a message box, so that no broken text is kept.
//
// Threads: the user-interface thread only.

#include <string>

#include <QDialog>

class CCommSettingsDlg : public QDialog {
 public:
  enum : int {
    kBaudRate = 204,
    kParity = 210,
    kDataBits = 209,
    kStopBits = 205,
    kUseDefault = 206
  };

  CCommSettingsDlg(QWidget* owner, bool showBaudRate, std::string currentText,
                   std::string defaultText);

  const std::string& GetCurrentText() const { return m_currentText; }

  // Selects the entries of a text, as at opening and on "Use Default". A text that cannot be
  // read leaves the baud rate and data bits lists as they are and selects "None" and "1".
  void ShowText(const std::string& text);
  // The text of the current selections; an unselected list counts as 0 or empty text.
  std::string BuildText() const;

  void accept() override;

 private:
  bool m_showBaudRate;
  std::string m_currentText;
  std::string m_defaultText;
};
