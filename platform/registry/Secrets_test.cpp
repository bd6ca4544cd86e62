/*
 * Tests that values named by the installed rule reach the store protected, each test on a
 * temporary store. They write through SetValue or Apply, read the raw text with Stored and turn it
 * back with Plain, so they check both what is stored and what it stands for. The rule and the key
 * file path outlive a test, so RuleRestorer and SetUp put them back. One test plants plain values
 * past the registry layer and lets ProtectSecrets find them.
 */
#include "platform/registry/Secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/Secret.h"
#include "platform/registry/TestStore.h"

namespace reg = platform::registry;
namespace crypto = platform::crypto;
namespace ts = reg::testsupport;

namespace {

constexpr const char* kProduct = "SOFTWARE\\Korrinth\\Velumo";

class Secrets : public ts::TempStore {
 protected:
  void SetUp() override {
    ts::TempStore::SetUp();
    // Needed before each test because WithoutAMachineKeyNothingIsStored sets another path and does
    // not put it back.
    crypto::SetKeyFilePath("");  // the default below VELUMO_HOME
  }
  // The stored text of HKLM\path\name, or "<none>".
  std::string Stored(const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    std::string data = "<none>";
    if (reg::OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) == ERROR_SUCCESS) {
      // Set again because a failed query may have touched data; a missing key and a missing value
      // give the same answer.
      if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<none>";
      reg::CloseKey(key);
    }
    return data;
  }
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; a failed
  // Unprotect is recorded and the test runs on.
  std::string Plain(const std::string& stored) {
    std::string plain;
    EXPECT_EQ(crypto::Unprotect(stored, &plain), ERROR_SUCCESS) << crypto::LastErrorText();
    return plain;
  }
  // An ASSERT that fails here leaves only this helper; the calling test goes on.
  void Set(const std::string& path, const std::string& name, const std::string& data) {
    ASSERT_EQ(reg::Apply({{reg::Change::Kind::SetValue, HKEY_LOCAL_MACHINE, path, name, data}}),
              ERROR_SUCCESS)
        << reg::LastErrorText();
  }
};

// The layer protects what the installed rule names, and nothing without one.
bool OnlySesame(HKEY, const std::vector<std::string>& keyFolds, const std::string& nameFold) {
  // The empty test guards back(), which is undefined on an empty vector. The literals are upper
  // case to match folded names.
  return !keyFolds.empty() && keyFolds.back() == "VAULT" && nameFold == "SESAME";
}

// Puts the rule the library installed back, whatever the test did.
struct RuleRestorer {
  // Taking the old rule also removes it, so no secret rule is in force until the test sets its
  // own. The destructor runs even when an ASSERT returns early.
  reg::SecretRule installed = reg::SetSecretRule(nullptr);
  ~RuleRestorer() { reg::SetSecretRule(installed); }
};

TEST_F(Secrets, TheInstalledRuleDecidesWhatIsProtected) {
  RuleRestorer restorer;
  reg::SetSecretRule(&OnlySesame);
  Set("Some\\Vault", "sesame", "open");
  Set("Some\\Vault", "Password", "plain");
  Set(kProduct, "Password", "not named now");
  reg::SetSecretRule(nullptr);
  // OnlySesame would match this key and name, so the plain text read back below shows that a null
  // rule switches protection off.
  Set("Some\\Other\\Vault", "Sesame", "no rule");

  const std::string sesame = Stored("Some\\Vault", "Sesame");
  EXPECT_TRUE(crypto::IsProtected(sesame)) << sesame;
  EXPECT_EQ(Plain(sesame), "open");
  EXPECT_EQ(Stored("Some\\Vault", "Password"), "plain");
  EXPECT_EQ(Stored(kProduct, "Password"), "not named now");
  EXPECT_EQ(Stored("Some\\Other\\Vault", "Sesame"), "no rule");
}

TEST_F(Secrets, EveryWriteStoresThemProtected) {
  // Through a handle opened part of the way down, and through a batch from the hive.
  HKEY korrinth = nullptr;
  ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth", KEY_ALL_ACCESS, &korrinth),
            ERROR_SUCCESS);
  HKEY slot = nullptr;
  // Opened relative to a handle and in other letter case: the rule must still see the full folded
  // path to recognise the value.
  ASSERT_EQ(reg::CreateKey(korrinth, "velumo\\Handsets\\2", KEY_ALL_ACCESS, &slot), ERROR_SUCCESS);
  EXPECT_EQ(reg::SetValue(slot, "pin", "1234"), ERROR_SUCCESS);
  EXPECT_EQ(reg::SetValue(slot, "CommPort", "/dev/ttyS0"), ERROR_SUCCESS);
  reg::CloseKey(slot);
  reg::CloseKey(korrinth);
  Set(kProduct, "Password", "queue pw");
  Set(kProduct, "SMSLogIncomingDBPassword", "");

  const std::string pin = Stored("SOFTWARE\\Korrinth\\Velumo\\Handsets\\2", "PIN");
  EXPECT_TRUE(crypto::IsProtected(pin)) << pin;
  EXPECT_EQ(Plain(pin), "1234");
  EXPECT_EQ(Plain(Stored(kProduct, "Password")), "queue pw");
  EXPECT_EQ(Stored("SOFTWARE\\Korrinth\\Velumo\\Handsets\\2", "CommPort"), "/dev/ttyS0");
  EXPECT_EQ(Stored(kProduct, "SMSLogIncomingDBPassword"), "");  // nothing to hide

  // A protected value (an exported tree imported back) is stored as it is.
  Set(kProduct, "Password", pin);
  EXPECT_EQ(Stored(kProduct, "Password"), pin);
}

TEST_F(Secrets, TooLongToStoreProtectedIsRefused) {
  const std::string longest(reg::kMaxSecretBytes, 'x');
  Set(kProduct, "Password", longest);
  // Readable through the configuration readers' 1000-character buffer.
  HKEY key = nullptr;
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, kProduct, KEY_READ, &key), ERROR_SUCCESS);
  std::string stored;
  // The longest secret takes 996 characters once protected, so it fits a 1000-character buffer.
  EXPECT_EQ(reg::QueryValue(key, "Password", &stored, 1000), ERROR_SUCCESS);
  reg::CloseKey(key);
  EXPECT_EQ(Plain(stored), longest);

  const std::string tooLong = longest + "y";
  EXPECT_EQ(reg::Apply({{reg::Change::Kind::SetValue, HKEY_LOCAL_MACHINE,
                         "SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", "PIN", tooLong}}),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(reg::LastErrorText(),
            "PIN is too long to be stored protected: a password or PIN may hold at most 704 bytes");
  EXPECT_EQ(Stored("SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", "PIN"), "<none>");
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, kProduct, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(reg::SetValue(key, "Password", tooLong), ERROR_INVALID_PARAMETER);
  reg::CloseKey(key);
  EXPECT_EQ(Stored(kProduct, "Password"), stored);
}

TEST_F(Secrets, WithoutAMachineKeyNothingIsStored) {
  Set(kProduct, "DSN", "Queue");
  // A key file that cannot be created: its folder would have to be below a plain file.
  crypto::SetKeyFilePath(StoreFile() + "/machine.key");
  // DSN is stored plain and comes first, yet must keep its old text: when protecting Password
  // fails, nothing of the batch is stored.
  EXPECT_NE(
      reg::Apply({{reg::Change::Kind::SetValue, HKEY_LOCAL_MACHINE, kProduct, "DSN", "Other"},
                  {reg::Change::Kind::SetValue, HKEY_LOCAL_MACHINE, kProduct, "Password", "pw"}}),
      ERROR_SUCCESS);
  EXPECT_NE(reg::LastErrorText().find("cannot protect Password"), std::string::npos)
      << reg::LastErrorText();
  EXPECT_EQ(Stored(kProduct, "DSN"), "Queue");
  EXPECT_EQ(Stored(kProduct, "Password"), "<none>");
}

TEST_F(Secrets, PlainOnesAlreadyStoredAreProtectedInPlace) {
  // These two writes also create the keys, which must exist before WriteAroundTheLayer can add
  // values to them.
  Set("SOFTWARE\\Korrinth\\Velumo\\Handsets\\4", "CommPort", "/dev/ttyS4");
  Set("SOFTWARE\\Korrinth\\Velumo\\SystemHealthMonitor", "EmailAlertsToAddress", "ops@example.org");
  ts::WriteAroundTheLayer(StoreFile(), kProduct, "Password", "queue pw");
  ts::WriteAroundTheLayer(StoreFile(), kProduct, "DSN", "Queue");
  ts::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo\\Handsets\\4", "PIN", "0000");
  ts::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo\\SystemHealthMonitor",
                          "EmailAlertsSmtpServerPassword", "smtp pw");
  ASSERT_EQ(Stored(kProduct, "Password"), "queue pw");

  // A user who may only read the store changes nothing.
  MakeReadOnlyForOthers();
  reg::SetStorePath("");
  // The child sets the store path only after dropping its rights, so it works on the store as the
  // lesser user.
  const pid_t child = ts::Spawn([this] {
    ts::DropPrivileges();
    reg::SetStorePath(StoreFile());
    // Starts at 9 so that 0 proves ProtectSecrets resets it even when it is refused.
    size_t count = 9;
    return reg::ProtectSecrets(HKEY_LOCAL_MACHINE, kProduct, &count) == ERROR_ACCESS_DENIED &&
                   count == 0
               ? 0
               : 1;
  });
  EXPECT_EQ(ts::ExitCode(child), 0);
  ::chmod(StoreFile().c_str(), 0644);
  reg::SetStorePath(StoreFile());
  ASSERT_EQ(Stored(kProduct, "Password"), "queue pw");

  size_t count = 0;
  ASSERT_EQ(reg::ProtectSecrets(HKEY_LOCAL_MACHINE, "SOFTWARE", &count), ERROR_SUCCESS)
      << reg::LastErrorText();
  // Password, PIN and EmailAlertsSmtpServerPassword, found two or more levels below SOFTWARE. DSN,
  // CommPort and EmailAlertsToAddress are not counted.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Plain(Stored(kProduct, "Password")), "queue pw");
  EXPECT_NE(Stored(kProduct, "Password"), "queue pw");
  EXPECT_EQ(Plain(Stored("SOFTWARE\\Korrinth\\Velumo\\Handsets\\4", "PIN")), "0000");
  EXPECT_NE(Stored("SOFTWARE\\Korrinth\\Velumo\\Handsets\\4", "PIN"), "0000");
  EXPECT_EQ(Plain(Stored("SOFTWARE\\Korrinth\\Velumo\\SystemHealthMonitor",
                         "EmailAlertsSmtpServerPassword")),
            "smtp pw");
  EXPECT_EQ(Stored(kProduct, "DSN"), "Queue");
  EXPECT_EQ(Stored("SOFTWARE\\Korrinth\\Velumo\\Handsets\\4", "CommPort"), "/dev/ttyS4");
  ASSERT_EQ(reg::ProtectSecrets(HKEY_LOCAL_MACHINE, "SOFTWARE", &count), ERROR_SUCCESS);
  // The second run finds them protected, rewrites none and replaces the 3 with 0.
  EXPECT_EQ(count, 0u);
}

}  // namespace
