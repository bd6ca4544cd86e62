#include "foundation/config/SecretSettings.h"

#include <gtest/gtest.h>

#include "platform/registry/Secrets.h"
#include "platform/registry/TestStore.h"

namespace reg = platform::registry;
namespace ts = reg::testsupport;

namespace {

// Through the registry layer's rule: the list is what the library installed there.
TEST(SecretValues, AreTheNamedPasswordsAndPinsInTheirKeys) {
  struct Case {
    HKEY hive;
    const char* path;
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", "Password", true},
      {HKEY_LOCAL_MACHINE, "software\\KORRINTH\\velumo", "password", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", "SMSLogOutgoingDBPassword", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", "SMSLogIncomingDBPassword", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", "EmailGWPop3Password", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", "EmailGWSmtpPassword", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\SystemHealthMonitor",
       "EmailAlertsSmtpServerPassword", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\3", "PIN", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\0", "TAPPassword", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\8", "HTTPGWPassword", true},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\8", "HTTPGWProxyPassword", true},
      // Same names elsewhere, and other names, are ordinary values.
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", "PIN", false},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets", "PIN", false},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\3\\Deeper", "PIN", false},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", "EmailAlertsSmtpServerPassword", false},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\VelumoOld", "Password", false},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\3", "HTTPGWUsername", false},
      {HKEY_CLASSES_ROOT, "SOFTWARE\\Korrinth\\Velumo", "Password", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reg::IsSecretValue(c.hive, c.path, c.name), c.secret) << c.path << " " << c.name;
  }
}

// The URLs whose user part is a secret, and nothing else.
TEST(SecretValues, UrlsWithAUserPartAreTheScriptGatewayAndProxyAddresses) {
  const struct {
    const char* path;
    const char* name;
    bool url;
  } cases[] = {
      {"SOFTWARE\\Korrinth\\Velumo", "IncomingSMSScript", true},
      {"SOFTWARE\\Korrinth\\Velumo", "notificationscript", true},
      {"SOFTWARE\\Korrinth\\Velumo", "HTTPProxyAddress", true},
      {"SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", "HTTPGWPrimaryGateway", true},
      {"SOFTWARE\\Korrinth\\Velumo\\Handsets\\8", "HTTPGWBackupGateway", true},
      {"SOFTWARE\\Korrinth\\Velumo\\Handsets\\8", "HTTPGWProxyAddress", true},
      {"SOFTWARE\\Korrinth\\Velumo", "HTTPGWPrimaryGateway", false},
      {"SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", "IncomingSMSScript", false},
      {"SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", "HTTPGWPassword", false},  // a whole secret
      {"SOFTWARE\\Korrinth\\Velumo", "InstalledPath", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reg::IsUrlSecretValue(HKEY_LOCAL_MACHINE, c.path, c.name), c.url)
        << c.path << " " << c.name;
  }
}

// The question of the configuration classes: a value of a key they hold open.
class SecretSettings : public ts::TempStore {};

TEST_F(SecretSettings, AnswersForTheValuesOfAnOpenKey) {
  struct Case {
    const char* path;
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {"SOFTWARE\\Korrinth\\Velumo", "EmailGWPop3Password", true},
      {"SOFTWARE\\Korrinth\\Velumo", "emailgwsmtppassword", true},
      {"SOFTWARE\\Korrinth\\Velumo", "EmailGWPop3Username", false},
      {"SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", "PIN", true},
      {"SOFTWARE\\Korrinth\\Velumo\\Elsewhere", "Password", false},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, c.path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(IsSecretSetting(key, c.name), c.secret) << c.path << " " << c.name;
    reg::CloseKey(key);
  }
  EXPECT_FALSE(IsSecretSetting(nullptr, "Password"));
}

}  // namespace
