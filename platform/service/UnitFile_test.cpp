#include "platform/service/UnitFile.h"

#include <gtest/gtest.h>

namespace platform::service {
namespace {

TEST(UnitFile, DescribesAnAutomaticBusServiceOfTheServiceUser) {
  ServiceDefinition definition{"velumo-coreservices.service", "Velumo Core Services",
                               "/opt/velumo 1/bin/VelumoCoreServices",
                               "com.korrinth.Velumo.CoreServices", "velumo"};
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
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(UnitFile, ProgramPathCannotInjectSettingsOrExpansions) {
  ServiceDefinition definition{"x.service", "Two\nLines", "/a\"b%c$d\\e", "n", "velumo"};
  const std::string text = UnitFileText(definition);
  EXPECT_NE(text.find("Description=Two Lines\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"/a\\\"b%%c$$d\\\\e\"\n"), std::string::npos) << text;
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
