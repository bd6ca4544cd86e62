/*
 * Checks the listing against a device tree built from ordinary files in a temporary folder, and
 * the name translation against a table of cases. PortTree builds the tree before its test and
 * removes it afterwards; the table needs no files, since PortPaths only works on text.
 */
#include "platform/serial/PortNames.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace platform::serial {
namespace {

namespace fs = std::filesystem;

// A /dev and a /sys/class/tty of a machine with a UART, a kernel ttyS slot without one, two
// USB modems (one gone, its by-id link dangling), an ARM UART, a Bluetooth link and consoles.
class PortTree : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velumo-ports-XXXXXX";
    // mkdtemp writes the final name into its argument, so pattern must be a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    fs::create_directories(Dev() + "/serial/by-id");
    // tty0 and console get no device entry below and must be left out; rfcomm0 gets none either
    // but must be listed.
    for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyUSB1", "ttyACM0",
                             "ttyAMA0", "rfcomm0", "tty0", "console"}) {
      // An empty file is enough, because ListPorts only asks whether the node exists.
      std::ofstream(Dev() + "/" + name);
      fs::create_directories(Sys() + "/" + name);
    }
    for (const char* name :
         {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyAMA0"})
      fs::create_directories(Sys() + "/" + name + "/device");
    std::ofstream(Sys() + "/ttyS0/type") << "4\n";
    std::ofstream(Sys() + "/ttyS1/type") << "0\n";  // no UART behind it
    std::ofstream(Sys() + "/ttyS2/type") << "4\n";
    std::ofstream(Sys() + "/ttyS10/type") << "4\n";
    fs::create_directories(Sys() + "/ttyUSB9/device");  // no node in /dev
    // The target is relative to the link's folder, so two steps up lead to the made-up dev folder.
    fs::create_symlink("../../ttyUSB1", Dev() + "/serial/by-id/usb-Maker_Modem_B-if00-port0");
    fs::create_symlink("../../ttyACM0", Dev() + "/serial/by-id/usb-Maker_Modem_A-if00");
    fs::create_symlink("../../ttyUSB7", Dev() + "/serial/by-id/usb-Unplugged-if00");
  }
  void TearDown() override { fs::remove_all(m_root); }
  std::string Dev() const { return m_root + "/dev"; }
  std::string Sys() const { return m_root + "/sys"; }

  std::string m_root;
};

TEST_F(PortTree, ListsStableNamesFirstThenTheSerialDevicesThatExist) {
  // ListPorts resolves targets fully, so the expected ones must be resolved too in case the
  // temporary folder is reached through a link.
  const std::string d = fs::canonical(Dev()).string();
  std::vector<PortEntry> expected = {
      {Dev() + "/serial/by-id/usb-Maker_Modem_A-if00", d + "/ttyACM0", ""},
      {Dev() + "/serial/by-id/usb-Maker_Modem_B-if00-port0", d + "/ttyUSB1", ""},
      {Dev() + "/rfcomm0", "", ""},
      {Dev() + "/ttyACM0", "", ""},
      {Dev() + "/ttyAMA0", "", ""},
      {Dev() + "/ttyS0", "", "COM1"},
      {Dev() + "/ttyS2", "", "COM3"},
      {Dev() + "/ttyS10", "", "COM11"},
      {Dev() + "/ttyUSB0", "", ""},
      {Dev() + "/ttyUSB1", "", ""}};
  const std::vector<PortEntry> ports = ListPorts(Dev(), Sys());
  // Stops the test on a wrong count, since the loop would otherwise index past the end of
  // expected.
  ASSERT_EQ(ports.size(), expected.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].path, expected[i].path) << i;
    EXPECT_EQ(ports[i].target, expected[i].target) << i;
    EXPECT_EQ(ports[i].alias, expected[i].alias) << i;
  }
}

TEST(PortNames, MissingTreesListNothing) {
  EXPECT_TRUE(ListPorts("/nonexistent/dev", "/nonexistent/sys").empty());
}

struct PathCase {
  const char* name;
  const char* stored;
  std::vector<std::string> paths;
};
// Lets a failure show the case's name instead of its raw bytes; it must stay in the namespace of
// PathCase to be found.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
const PathCase kPaths[] = {
    {"ByIdPath", "/dev/serial/by-id/usb-X-if00", {"/dev/serial/by-id/usb-X-if00"}},
    {"PseudoTerminal", "/dev/pts/3", {"/dev/pts/3"}},
    {"BareNode", "ttyUSB0", {"/dev/ttyUSB0"}},
    {"Com1", "COM1", {"/dev/COM1", "/dev/ttyS0"}},
    {"LowerCaseCom12", "com12", {"/dev/com12", "/dev/ttyS11"}},
    {"Com0", "COM0", {"/dev/COM0"}},
    {"ComWithLetters", "COM1x", {"/dev/COM1x"}},
    {"ComTooLong", "COM1000", {"/dev/COM1000"}},
};
class StoredPortName : public testing::TestWithParam<PathCase> {};
TEST_P(StoredPortName, OpensTheseDevicesInOrder) {
  EXPECT_EQ(PortPaths(GetParam().stored), GetParam().paths);
}
// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Names, StoredPortName, testing::ValuesIn(kPaths),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace platform::serial
