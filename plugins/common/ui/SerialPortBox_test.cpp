// The serial port box: the listed ports with what they are, choosing and typing.
#include "plugins/common/ui/SerialPortBox.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <memory>

#include "platform/ui/UiTesting.h"

namespace {

using platform::serial::PortEntry;
using plugins::ui::FillSerialPortBox;
using plugins::ui::SerialPortBoxValue;

const std::vector<PortEntry> kPorts = {
    {"/dev/serial/by-id/usb-Maker_Modem-if00-port0", "/dev/ttyUSB1", ""},
    {"/dev/ttyS0", "", "COM1"},
    {"/dev/ttyACM0", "", ""}};

class SerialPortBox : public testing::Test {
 protected:
  void SetUp() override {
    platform::ui::testing::TestApplication();
    m_owned = std::make_unique<QComboBox>();  // widgets only once the application exists
    m_box = m_owned.get();
  }
  QString Shown(int row) const {
    return m_box->model()->data(m_box->model()->index(row, 0), Qt::DisplayRole).toString();
  }
  std::unique_ptr<QComboBox> m_owned;
  QComboBox* m_box = nullptr;
};

TEST_F(SerialPortBox, ListsEachPortWithWhatItIs) {
  FillSerialPortBox(m_box, "/dev/ttyS0", kPorts);
  ASSERT_EQ(m_box->count(), 3);
  EXPECT_EQ(Shown(0), "/dev/serial/by-id/usb-Maker_Modem-if00-port0  ->  /dev/ttyUSB1");
  EXPECT_EQ(Shown(1), "/dev/ttyS0  (COM1)");
  EXPECT_EQ(Shown(2), "/dev/ttyACM0");
  EXPECT_EQ(m_box->currentIndex(), 1);
  EXPECT_EQ(SerialPortBoxValue(m_box), "/dev/ttyS0");
  // Choosing an entry puts its path alone in the box.
  m_box->setCurrentIndex(0);
  EXPECT_EQ(SerialPortBoxValue(m_box), "/dev/serial/by-id/usb-Maker_Modem-if00-port0");
}

TEST_F(SerialPortBox, KeepsAStoredValueThatIsNotListed) {
  FillSerialPortBox(m_box, "COM3", kPorts);
  EXPECT_EQ(m_box->currentIndex(), -1);
  EXPECT_EQ(SerialPortBoxValue(m_box), "COM3");
  // Typing the start of a listed path stores what was typed, not the listed path.
  m_box->setEditText("/dev/tty");
  EXPECT_EQ(SerialPortBoxValue(m_box), "/dev/tty");
  EXPECT_EQ(m_box->count(), 3);
}

}  // namespace
