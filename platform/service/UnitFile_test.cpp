/*
 * Checks the generated unit text, the name rules and the default folder. Most tests compare
 * strings in memory; one writes the unit to a temporary folder and lets systemd-analyze judge it,
 * where that tool is installed. Two expectations complement each other: the exact text pins every
 * line, while the verifier shows that systemd understands those lines.
 */
#include "platform/service/UnitFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::service {
namespace {

TEST(UnitFile, DescribesAnAutomaticHardenedBusServiceOfTheServiceUser) {
  // The program path and the second folder contain a space, so the expected text shows why both
  // are quoted.
  ServiceDefinition definition{"velumo-coreservices.service",
                               "Velumo Core Services",
                               "/opt/velumo 1/bin/VelumoCoreServices",
                               "com.korrinth.Velumo.CoreServices",
                               "velumo",
                               "dialout",
                               {"/var/lib/velumo", "/srv/velumo 1"}};
  // The whole text is compared, so any added, dropped or reordered setting in UnitFileText must be
  // repeated here.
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
            "CapabilityBoundingSet=\n"
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n"
            "ReadWritePaths=\"/var/lib/velumo\" \"/srv/velumo 1\"\n"
            "PrivateTmp=yes\n"
            "ProtectHome=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectHostname=yes\n"
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallErrorNumber=EPERM\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

// The e-mail gateway's listener binds port 25 as the service user: that capability and no other.
TEST(UnitFile, AServiceOnAPrivilegedPortKeepsOnlyThatCapability) {
  ServiceDefinition definition{"velumo-email.service", "Velumo Email Gateway", "/usr/bin/VelumoEmail",
                               "com.korrinth.Velumo.Email"};
  // Without the flag there must be no ambient line at all, not just an empty one.
  EXPECT_EQ(UnitFileText(definition).find("AmbientCapabilities="), std::string::npos);
  definition.bindsPrivilegedPorts = true;
  const std::string text = UnitFileText(definition);
  // The leading line break ties the match to the start of a line, and the two settings must follow
  // each other directly.
  EXPECT_NE(text.find("\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                      "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"),
            std::string::npos)
      << text;
  // The empty form must be gone, as it belongs to services without the flag.
  EXPECT_EQ(text.find("CapabilityBoundingSet=\n"), std::string::npos) << text;
}

TEST(UnitFile, ProgramPathCannotInjectSettingsOrExpansions) {
  // Each field carries characters that mean something to systemd: a line break in the description,
  // a quote, percent, dollar and backslash in the program, and a whole extra setting in the
  // folder.
  ServiceDefinition definition{"x.service", "Two\nLines", "/a\"b%c$d\\e",        "n",
                               "velumo",    "dialout",    {"/v\"a%r\nUser=root"}};
  const std::string text = UnitFileText(definition);
  EXPECT_NE(text.find("Description=Two Lines\n"), std::string::npos) << text;
  // Read without the C++ escapes, the path /a"b%c$d\e is written as "/a\"b%%c$$d\\e".
  EXPECT_NE(text.find("ExecStart=\"/a\\\"b%%c$$d\\\\e\"\n"), std::string::npos) << text;
  // The line break became a space, so User=root stays inside the quoted path and does not become a
  // setting.
  EXPECT_NE(text.find("ReadWritePaths=\"/v\\\"a%%r User=root\"\n"), std::string::npos) << text;
}

// Runs a shell command, answers its exit status and sets its output.
int RunShell(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
  // This is the wait status: a command that exits with 1 gives 256 on Linux. Callers compare it
  // only with 0, which means success either way.
  return ::pclose(p);
}

// The unit as written, checked by systemd's own verifier and rated by its security analysis
// where they are installed: no warning, and not an exposed service.
TEST(UnitFile, PassesSystemdVerificationAndIsNotExposed) {
  // Skips instead of failing, so the suite also runs on machines without the tool.
  if (::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no systemd-analyze";
  }
  char pattern[] = "/tmp/velumo-unit-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The program must exist and be executable: this test program stands in for the service.
  std::error_code ec;
  // The link /proc/self/exe gives the absolute path of the running test, wherever it was built.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // Both forms of the capability lines have to pass.
  for (bool privilegedPort : {false, true}) {
    ServiceDefinition definition{"velumo-server.service", "VelumoServer", program,
                                 "com.korrinth.Velumo.Server"};
    definition.bindsPrivilegedPorts = privilegedPort;
    {
      std::ofstream unit(dir + "/velumo-server.service");
      unit << UnitFileText(definition);
    }
    std::string output;
    const int status = RunShell(
        "cd '" + dir + "' && systemd-analyze verify --man=no ./velumo-server.service 2>&1", output);
    EXPECT_EQ(status, 0) << output;
    // Unknown or malformed settings are only warned about.
    EXPECT_EQ(output, "") << UnitFileText(definition);
    // The tail keeps only the summary line. The status of a pipeline is that of its last command,
    // so the rating is judged by the text below, not by this 0.
    ASSERT_EQ(RunShell("cd '" + dir +
                      "' && systemd-analyze security --offline=yes --no-pager "
                      "./velumo-server.service 2>&1 | tail -n 1",
                  output),
              0)
        << output;
    // Makes sure that the line really is the summary; otherwise the search for bad ratings would
    // pass on unrelated output.
    EXPECT_NE(output.find("Overall exposure level for velumo-server.service:"), std::string::npos)
        << output;
    for (const char* rating : {"EXPOSED", "UNSAFE"})
      EXPECT_EQ(output.find(rating), std::string::npos) << output;
  }
  std::filesystem::remove_all(dir, ec);
}

TEST(UnitFile, AcceptsOnlyServiceUnitNames) {
  EXPECT_TRUE(IsValidUnitName("velumo-coreservices.service"));
  EXPECT_TRUE(IsValidUnitName("a_b:c@d.service"));
  // Nothing stands before the suffix.
  EXPECT_FALSE(IsValidUnitName(".service"));
  EXPECT_FALSE(IsValidUnitName("velumo.socket"));
  EXPECT_FALSE(IsValidUnitName("Velumo Core Services.service"));
  // Refused for the slash; dots by themselves are allowed.
  EXPECT_FALSE(IsValidUnitName("../evil.service"));
}

TEST(UnitFile, VelumoHomeMovesTheUnitFolder) {
  setenv("VELUMO_HOME", "/tmp/vh", 1);
  EXPECT_EQ(DefaultUnitDir(), "/tmp/vh/systemd");
  // Also leaves the variable unset for the tests that run after this one.
  unsetenv("VELUMO_HOME");
  EXPECT_EQ(DefaultUnitDir(), "/etc/systemd/system");
}

}  // namespace
}  // namespace platform::service
