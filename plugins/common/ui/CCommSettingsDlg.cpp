/*
 * Moves line settings between a text and four drop-down lists. ShowText parses a text and selects
 * the matching entries; BuildText reads the selections back into a text; accept refuses a missing
 * baud rate, data bits or stop bits before it stores the result. The constructor must fill the
 * lists before its first ShowText, which can only select entries that exist.
 */
#include "plugins/common/ui/CCommSettingsDlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/serial/SerialPort.h"
#include "platform/ui/DialogLayout.h"
#include "platform/ui/MessageBoxes.h"

namespace {

using namespace platform::ui;
namespace serial = platform::serial;

constexpr const char* kCaption = "Comms Settings";

// Qt selects the first entry added to an empty list, so the index is reset to -1 to show no
// choice.
void Fill(QComboBox* list, std::initializer_list<std::pair<const char*, int>> entries) {
  for (const auto& [text, number] : entries) list->addItem(QString::fromUtf8(text), number);
  list->setCurrentIndex(-1);
}

// A number that is not in the list gives index -1 from findData and so clears the selection.
void SelectNumber(QComboBox* list, int number) { list->setCurrentIndex(list->findData(number)); }

int SelectedNumber(const QComboBox* list) {
  return list->currentIndex() < 0 ? 0 : list->currentData().toInt();
}

std::string SelectedText(const QComboBox* list) {
  return list->currentIndex() < 0 ? std::string() : list->currentText().toStdString();
}

}  // namespace

CCommSettingsDlg::CCommSettingsDlg(QWidget* owner, bool showBaudRate, std::string currentText,
                                   std::string defaultText)
    : QDialog(owner),
      m_showBaudRate(showBaudRate),
      m_currentText(std::move(currentText)),
      m_defaultText(std::move(defaultText)) {
  setWindowTitle(kCaption);
  auto* layout = new QVBoxLayout(this);
  QGroupBox* group = AddGroup(this, layout, kCaption,
                              {{"Baudrate", kBaudRate, ControlKind::DropDown},
                               {"Parity", kParity, ControlKind::DropDown},
                               {"Data Bits", kDataBits, ControlKind::DropDown},
                               {"Stop Bits", kStopBits, ControlKind::DropDown}});
  AddButtonRow(this, layout, {{kUseDefault, "Use Default"}});
  AddOkCancel(this, layout);

  auto* baud = FindControl<QComboBox>(this, kBaudRate);
  if (m_showBaudRate) {
    for (int rate :
         {300, 600, 1200, 1800, 2400, 4800, 7200, 9600, 14400, 19200, 38400, 57600, 115200}) {
      baud->addItem(QString::number(rate), rate);
    }
  } else {
    baud->hide();
    // The label is found through its buddy, since AddGroup hands back only the group box.
    for (QLabel* label : group->findChildren<QLabel*>()) {
      if (label->buddy() == baud) label->hide();
    }
  }
  Fill(FindControl<QComboBox>(this, kParity), {{"None", 0}, {"Odd", 1}, {"Even", 2}});
  Fill(FindControl<QComboBox>(this, kDataBits), {{"7", 7}, {"8", 8}});
  // The stored numbers are the stop bits values that ShowText casts to, not the counts shown: 1.5
  // is stored as 1. BuildText therefore writes the entry's text.
  Fill(FindControl<QComboBox>(this, kStopBits), {{"1", 0}, {"1.5", 1}, {"2", 2}});
  baud->setCurrentIndex(-1);
  ShowText(m_currentText);
  connect(FindControl<QPushButton>(this, kUseDefault), &QPushButton::clicked, this,
          [this] { ShowText(m_defaultText); });
}

void CCommSettingsDlg::ShowText(const std::string& text) {
  auto* baud = FindControl<QComboBox>(this, kBaudRate);
  auto* parity = FindControl<QComboBox>(this, kParity);
  auto* dataBits = FindControl<QComboBox>(this, kDataBits);
  auto* stopBits = FindControl<QComboBox>(this, kStopBits);
  serial::LineSettings line;
  // Leaves before the baud rate and data bits are touched, so on the first showing they stay
  // unselected and accept asks for the data bits.
  if (!serial::ApplySettingsText(text, line)) {
    SelectNumber(parity, 0);
    SelectNumber(stopBits, 0);
    return;
  }
  if (m_showBaudRate) {
    // The entry that begins with the rate's decimal text.
    const QString rate = QString::number(line.baudRate);
    int found = -1;
    for (int i = 0; i < baud->count() && found < 0; ++i) {
      // 9600 stops at index 7; 28800 matches nothing, leaving -1, which accept refuses.
      if (baud->itemText(i).startsWith(rate)) found = i;
    }
    baud->setCurrentIndex(found);
  }
  SelectNumber(parity, static_cast<int>(line.parity));
  SelectNumber(dataBits, line.dataBits);
  SelectNumber(stopBits, static_cast<int>(line.stopBits));
}

std::string CCommSettingsDlg::BuildText() const {
  std::string text;
  if (m_showBaudRate) text = "baud=" + SelectedText(FindControl<QComboBox>(this, kBaudRate)) + " ";
  const int parity = SelectedNumber(FindControl<QComboBox>(this, kParity));
  // Anything but 1 and 2, an unselected list included, is written as N.
  text += std::string("parity=") + (parity == 1 ? "O" : parity == 2 ? "E" : "N");
  text += " data=" + std::to_string(SelectedNumber(FindControl<QComboBox>(this, kDataBits)));
  text += " stop=" + SelectedText(FindControl<QComboBox>(this, kStopBits));
  return text;
}

void CCommSettingsDlg::accept() {
  std::string missing;
  if (m_showBaudRate && FindControl<QComboBox>(this, kBaudRate)->currentIndex() < 0) {
    missing += "Please select a Baudrate\n";
  }
  if (FindControl<QComboBox>(this, kDataBits)->currentIndex() < 0)
    missing += "Please select the Data Bits\n";
  if (FindControl<QComboBox>(this, kStopBits)->currentIndex() < 0)
    missing += "Please select the Stop Bits\n";
  if (!missing.empty()) {
    ShowMessage(this, "Please correct the following\n\n" + missing, kCaption);
    return;
  }
  // Stored only after the checks, so a refused OK keeps the former text and the dialog open.
  m_currentText = BuildText();
  QDialog::accept();
}
