/*
 * Compares the activation text with exact strings, then installs and removes files in temporary
 * folders. A table of definitions that must be refused runs through both the text and the install,
 * so the two cannot disagree. Each test makes its folder with mkdtemp and deletes it at the end.
 */
#include "platform/service/ActivationFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::service {
namespace {

// A file that cannot be opened reads as an empty string, which differs from the text of a valid
// activation.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ActivationFile, NamesTheProgramTheUserAndTheUnitWhenThereIsOne) {
  // The space in the path shows why Exec= is quoted: unquoted, the bus would split it into
  // "/opt/velumo" and "1/bin/VelumoCoreServices".
  BusActivation activation{"com.korrinth.Velumo.CoreServices",
                           "/opt/velumo 1/bin/VelumoCoreServices", "velumo", ""};
  EXPECT_EQ(ActivationFileText(activation),
            "[D-BUS Service]\n"
            "Name=com.korrinth.Velumo.CoreServices\n"
            "Exec='/opt/velumo 1/bin/VelumoCoreServices'\n"
            "User=velumo\n");
  activation.systemdUnit = "velumo-coreservices.service";
  EXPECT_EQ(ActivationFileText(activation),
            "[D-BUS Service]\n"
            "Name=com.korrinth.Velumo.CoreServices\n"
            "Exec='/opt/velumo 1/bin/VelumoCoreServices'\n"
            "User=velumo\n"
            "SystemdService=velumo-coreservices.service\n");
}

struct Unwritable {
  const char* name;
  BusActivation activation;
};
// Each entry breaks one rule and is valid otherwise, so a refusal points at that rule. The two
// line-break cases would otherwise add a second User= or Exec= line to the file.
const Unwritable kUnwritable[] = {
    {"RelativeProgram", {"com.korrinth.Velumo.Server", "bin/VelumoServer", "velumo", ""}},
    {"QuoteInProgram", {"com.korrinth.Velumo.Server", "/opt/it's/VelumoServer", "velumo", ""}},
    {"LineBreakInProgram", {"com.korrinth.Velumo.Server", "/opt/x\nUser=root", "velumo", ""}},
    {"BackslashInProgram", {"com.korrinth.Velumo.Server", "/opt/a\\b", "velumo", ""}},
    {"LineBreakInBusName", {"a.b\nExec=/bin/sh", "/opt/VelumoServer", "velumo", ""}},
    {"BusNameWithoutDot", {"Velumo", "/opt/VelumoServer", "velumo", ""}},
    {"InvalidUnit", {"com.korrinth.Velumo.Server", "/opt/VelumoServer", "velumo", "../x.service"}},
};
class ActivationFileRefuses : public testing::TestWithParam<Unwritable> {};
TEST_P(ActivationFileRefuses, WritesNothing) {
  // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/velumo-activation-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  EXPECT_EQ(ActivationFileText(GetParam().activation), "");
  EXPECT_EQ(InstallActivationFile(GetParam().activation, folder).error, ERROR_INVALID_PARAMETER);
  // Also catches a partial ".new" file that a refused install left behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  std::filesystem::remove_all(folder);
}
INSTANTIATE_TEST_SUITE_P(Cases, ActivationFileRefuses, testing::ValuesIn(kUnwritable),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ActivationFile, InstallCreatesTheFolderReplacesTheFileAndRemoveDeletesIt) {
  char pattern[] = "/tmp/velumo-activation-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // Two levels are missing below the temporary folder, so the install has to create both.
  const std::string folder = std::string(pattern) + "/dbus-1/system-services";
  const std::string file = folder + "/com.korrinth.Velumo.Server.service";
  BusActivation activation{"com.korrinth.Velumo.Server", "/opt/VelumoServer", "velumo",
                           "velumo-server.service"};
  ASSERT_TRUE(InstallActivationFile(activation, folder).Ok());
  EXPECT_EQ(Read(file), ActivationFileText(activation));
  // Without the unit the second text is shorter than the first, so a file overwritten in place
  // without being truncated would still end in the old SystemdService= line.
  activation.systemdUnit.clear();
  ASSERT_TRUE(InstallActivationFile(activation, folder).Ok());
  EXPECT_EQ(Read(file), ActivationFileText(activation));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1)
      << "no partial file left behind";
  EXPECT_TRUE(RemoveActivationFile("com.korrinth.Velumo.Server", folder).Ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(RemoveActivationFile("com.korrinth.Velumo.Server", folder).Ok()) << "already gone";
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace platform::service
