#include "platform/service/UnitFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::service {
namespace {

TEST(UnitFile, DescribesAnAutomaticHardenedBusServiceOfTheServiceUser) {
  ServiceDefinition definition{"velumo-coreservices.service",
                               "Velumo Core Services",
                               "/opt/velumo 1/bin/VelumoCoreServices",
                               "com.korrinth.Velumo.CoreServices",
                               "velumo",
                               "dialout",
                               {"/var/lib/velumo", "/srv/velumo 1"}};
  EXPECT_EQ(UnitFileText(definition),
            "[Unit]\n"
            "Description=Velumo Core Services\n"
            "Requires=dbus.socket\n"
            "After=dbus.socket\n"
            "\n[Service]\n"
            "Type=dbus\n"
            "BusName=com.korrinth.Velumo.CoreServices\n"
            "ExecStart=\"/opt/velumo 1/bin/VelumoCoreServices\"\n"
            "User=velumo\n"
            "SupplementaryGroups=dialout\n"
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n"
            "ReadWritePaths=\"/var/lib/velumo\" \"/srv/velumo 1\"\n"
            "PrivateTmp=yes\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(UnitFile, ProgramPathCannotInjectSettingsOrExpansions) {
  ServiceDefinition definition{"x.service", "Two\nLines", "/a\"b%c$d\\e",        "n",
                               "velumo",    "dialout",    {"/v\"a%r\nUser=root"}};
  const std::string text = UnitFileText(definition);
  EXPECT_NE(text.find("Description=Two Lines\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"/a\\\"b%%c$$d\\\\e\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadWritePaths=\"/v\\\"a%%r User=root\"\n"), std::string::npos) << text;
}

// The unit as written, checked by systemd's own verifier where it is installed.
TEST(UnitFile, PassesSystemdVerification) {
  if (::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no systemd-analyze";
  }
  char pattern[] = "/tmp/velumo-unit-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The program must exist and be executable: this test program stands in for the service.
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const ServiceDefinition definition{"velumo-server.service", "VelumoServer", program,
                                     "com.korrinth.Velumo.Server"};
  {
    std::ofstream unit(dir + "/velumo-server.service");
    unit << UnitFileText(definition);
  }
  const std::string command =
      "cd '" + dir + "' && systemd-analyze verify --man=no ./velumo-server.service 2>&1";
  std::string output;
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
  const int status = ::pclose(p);
  std::filesystem::remove_all(dir, ec);
  EXPECT_EQ(status, 0) << output;
  // Unknown or malformed settings are only warned about.
  EXPECT_EQ(output, "") << UnitFileText(definition);
}

TEST(UnitFile, AcceptsOnlyServiceUnitNames) {
  EXPECT_TRUE(IsValidUnitName("velumo-coreservices.service"));
  EXPECT_TRUE(IsValidUnitName("a_b:c@d.service"));
  EXPECT_FALSE(IsValidUnitName(".service"));
  EXPECT_FALSE(IsValidUnitName("velumo.socket"));
  EXPECT_FALSE(IsValidUnitName("Velumo Core Services.service"));
  EXPECT_FALSE(IsValidUnitName("../evil.service"));
}

TEST(UnitFile, VelumoHomeMovesTheUnitFolder) {
  setenv("VELUMO_HOME", "/tmp/vh", 1);
  EXPECT_EQ(DefaultUnitDir(), "/tmp/vh/systemd");
  unsetenv("VELUMO_HOME");
  EXPECT_EQ(DefaultUnitDir(), "/etc/systemd/system");
}

}  // namespace
}  // namespace platform::service
