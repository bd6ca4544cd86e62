/*
 * Checks that a line-settings text survives the way through the dialog's lists and back. The
 * constructor loads the text into the lists, BuildText reads them again, and accept stores the
 * result where GetCurrentText finds it, while reject leaves the stored text alone. A table drives
 * the round trips; separate tests cover text the lists cannot show in full, cancelling, and
 * pictures of both layouts.
 */
#include "plugins/common/ui/CCommSettingsDlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include "platform/ui/DialogLayout.h"
#include "platform/ui/UiTesting.h"

namespace {

using platform::ui::FindControl;
namespace uitest = platform::ui::testing;

constexpr const char* kHandsetDefault = "baud=19200 parity=N data=8 stop=1";

// `built` is compared twice, with BuildText before accept and with GetCurrentText after it. `name`
// becomes the suffix of the gtest name, so it has to be unique and free of spaces.
struct RoundTrip {
  const char* name;
  bool showBaud;
  const char* text;
  const char* built;
};
// The short form comes back in the long one, with "o" turned into "parity=O". Without the baud
// rate list the rate drops out of the text, so "baud=300 parity=E data=7 stop=2" is built as
// "parity=E data=7 stop=2".
const RoundTrip kRoundTrips[] = {
    {"HandsetDefault", true, kHandsetDefault, kHandsetDefault},
    {"EvenParityAndOneAndAHalfStopBits", true, "baud=9600 parity=E data=7 stop=1.5",
     "baud=9600 parity=E data=7 stop=1.5"},
    {"ShortForm", true, "115200,o,8,2", "baud=115200 parity=O data=8 stop=2"},
    {"BaudRateHidden", false, "parity=N data=8 stop=1", "parity=N data=8 stop=1"},
    {"HiddenListIgnoresARate", false, "baud=300 parity=E data=7 stop=2", "parity=E data=7 stop=2"}};

class CommSettingsRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(CommSettingsRoundTrip, TextShownInTheListsIsBuiltBack) {
  uitest::TestApplication();
  uitest::RecordedBoxes boxes;
  CCommSettingsDlg dialog(nullptr, GetParam().showBaud, GetParam().text, kHandsetDefault);
  EXPECT_EQ(dialog.BuildText(), GetParam().built);
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.GetCurrentText(), GetParam().built);
  EXPECT_TRUE(boxes.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, CommSettingsRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CCommSettingsDlg, UnreadableTextIsRefusedUntilTheListsAreChosen) {
  uitest::TestApplication();
  uitest::RecordedBoxes boxes;
  CCommSettingsDlg dialog(nullptr, true, "baud=fast", kHandsetDefault);
  // The text names neither parity nor stop bits, yet both lists start with a choice. The
  // unreadable rate leaves its list at -1, and that is why the message below asks for the rate and
  // the data bits alone.
  EXPECT_EQ(FindControl<QComboBox>(&dialog, CCommSettingsDlg::kParity)->currentText(), "None");
  EXPECT_EQ(FindControl<QComboBox>(&dialog, CCommSettingsDlg::kStopBits)->currentText(), "1");
  EXPECT_EQ(FindControl<QComboBox>(&dialog, CCommSettingsDlg::kBaudRate)->currentIndex(), -1);

  // Shown first, because a window that was never shown is not visible anyway and the check after
  // accept would prove nothing.
  dialog.show();
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.GetCurrentText(), "baud=fast");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(
      boxes.boxes[0].text,
      "Please correct the following\n\nPlease select a Baudrate\nPlease select the Data Bits\n");
  EXPECT_EQ(boxes.boxes[0].caption, "Comms Settings");

  // The button loads the constructor's fourth argument into the lists, so the second accept finds
  // nothing missing.
  FindControl<QPushButton>(&dialog, CCommSettingsDlg::kUseDefault)->click();
  dialog.accept();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.GetCurrentText(), kHandsetDefault);
}

TEST(CCommSettingsDlg, CancelKeepsTheCurrentText) {
  uitest::TestApplication();
  CCommSettingsDlg dialog(nullptr, true, "baud=9600 parity=N data=8 stop=1", kHandsetDefault);
  FindControl<QComboBox>(&dialog, CCommSettingsDlg::kParity)->setCurrentText("Odd");
  dialog.reject();
  EXPECT_EQ(dialog.GetCurrentText(), "baud=9600 parity=N data=8 stop=1");
}

TEST(CCommSettingsDlg, Screenshots) {
  uitest::TestApplication();
  CCommSettingsDlg withRate(nullptr, true, kHandsetDefault, kHandsetDefault);
  uitest::SaveScreenshot(&withRate, "comm-settings");
  CCommSettingsDlg framingOnly(nullptr, false, "parity=N data=8 stop=1", "parity=N data=8 stop=1");
  uitest::SaveScreenshot(&framingOnly, "comm-settings-no-baudrate");
}

}  // namespace
