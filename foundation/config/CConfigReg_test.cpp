/*
 * Checks the configuration access against a temporary registry store, with the fixture opening one
 * key before each test and closing it afterwards. Most tests write through Store, read back
 * through the typed or secret getters, and compare the code and text of raised COM errors. Reading
 * the same value with the plain getter shows its stored form, which is how the secret tests tell
 * protected from plain. The two tests that need a read-only store change the file rights and run
 * their checks in a child process without privileges, which reports through its exit code.
 */
#include "foundation/config/CConfigReg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/crypto/Secret.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/Secrets.h"
#include "platform/registry/TestStore.h"

namespace reg = platform::registry;
namespace ts = platform::registry::testsupport;

namespace {

// The HRESULT of ERROR_FILE_NOT_FOUND: Win32 code 2 in the low half. The literal exceeds the
// signed 32-bit range, hence the cast.
constexpr HRESULT kMissing = static_cast<HRESULT>(0x80070002);

// Each test gets a fresh fixture and so its own m_config; tests that need a second object build it
// locally.
class ConfigReg : public ts::TempStore {
 protected:
  void SetUp() override {
    // The base must set up the store first, since OpenKey below creates its key there.
    ts::TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
    m_config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo");
    ASSERT_NE(m_config.GetKey(), nullptr);
  }
  void TearDown() override {
    // m_config is destroyed only after TearDown, so its key is closed here while the store is
    // still set up.
    m_config.CloseKey();
    ts::TempStore::TearDown();
  }
  // Uses the plain setter, yet values the registry layer knows as secrets are still stored
  // protected.
  void Store(const std::string& name, const std::string& value) {
    m_config.SetParameterInOpenKey(name, value);
  }
  // Reads the raw bytes, past the registry layer. A file that cannot be opened gives an empty
  // string.
  std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared before m_config, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  std::string m_errorText;
  CConfigReg m_config{m_errorText};
};

struct TypedCase {
  const char* name;
  const char* stored;
  bool asBool;
  int32_t asInt;
};
// Chosen where the two readings differ: "01" is the number 1 but not true, "12abc" stops at the
// first letter, and "  -7x" skips the blanks and keeps the sign.
const TypedCase kTypedCases[] = {
    {"One", "1", true, 1},           {"Zero", "0", false, 0},          {"True", "true", false, 0},
    {"LeadingZero", "01", false, 1}, {"Trailing", "12abc", false, 12}, {"Letters", "abc", false, 0},
    {"Blanks", "  -7x", false, -7},  {"Plus", "+5", false, 5},         {"Empty", "", false, 0},
};

class ConfigRegTyped : public ConfigReg, public testing::WithParamInterface<TypedCase> {};

TEST_P(ConfigRegTyped, ReadsBooleansAsOneAndNumbersAsAtoi) {
  Store("Value", GetParam().stored);
  HKEY key = m_config.GetKey();
  EXPECT_EQ(m_config.GetBoolParameter(key, "Value", true, true, false), GetParam().asBool);
  // No case expects 99, so a read that wrongly fell back to the default would show, also for the
  // empty text.
  EXPECT_EQ(m_config.GetIntParameter(key, "Value", true, 99, false), GetParam().asInt);
}

// The generator uses the name field, because GoogleTest does not accept blanks or signs such as
// "+5" in test names.
INSTANTIATE_TEST_SUITE_P(Stored, ConfigRegTyped, testing::ValuesIn(kTypedCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConfigReg, MissingValuesGiveDefaultsOrTheError) {
  HKEY key = m_config.GetKey();
  EXPECT_TRUE(m_config.GetBoolParameter(key, "Missing", true, true, false));
  EXPECT_EQ(m_config.GetIntParameter(key, "Missing", true, -3, false), -3);
  EXPECT_EQ(m_config.GetParameter(key, "Missing", true, "dflt", false), "dflt");
  // With useDefault false the default argument is ignored, so the empty text passed here must not
  // come back.
  const auto e = ts::RaisedBy([&] { m_config.GetParameter(key, "Missing", false, "", false); });
  EXPECT_EQ(e.Error(), kMissing);
  EXPECT_EQ(e.Description(), "Could not open Missing string value");
}

TEST_F(ConfigReg, ReadsAtMost999Characters) {
  // The two lengths sit on either side of the limit: 999 characters fit with the NUL, 1000 do not.
  Store("Exact", std::string(999, 'x'));
  Store("Long", std::string(1000, 'x'));
  HKEY key = m_config.GetKey();
  EXPECT_EQ(m_config.GetParameter(key, "Exact", false, "", false), std::string(999, 'x'));
  EXPECT_EQ(m_config.GetParameter(key, "Long", true, "dflt", false), "dflt");
  const auto e = ts::RaisedBy([&] { m_config.GetParameter(key, "Long", false, "", false); });
  EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(e.Description(), "Could not open Long string value");
  EXPECT_FALSE(m_config.ParameterExists(key, "Gone"));
  // The value that GetParameter just refused still exists, because the existence check does not
  // read it into a limited buffer.
  EXPECT_TRUE(m_config.ParameterExists(key, "Long"));
}

TEST_F(ConfigReg, LogsAMissingValueByNameOnly) {
  // Created before the first read so that it catches the entry.
  platform::eventlog::testing::EventLogCapture log;
  EXPECT_EQ(m_config.GetParameterInOpenKey("Password", true, "", true), "");
  auto record = log.Next();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->text, "Could not find reg value: Password");
  EXPECT_EQ(record->severity, 3);
  EXPECT_EQ(record->tag, "VelumoServer");
  EXPECT_EQ(m_config.GetParameterInOpenKey("Password", true, "", false), "");
  // The second read differs only in logMissing, so one more record would mean that the flag was
  // ignored.
  EXPECT_FALSE(log.Next(50));
}

TEST_F(ConfigReg, DeleteOfAMissingValue) {
  HKEY key = m_config.GetKey();
  // The value's absence comes back as a code here, while the same call without noThrow raises it.
  EXPECT_EQ(m_config.DeleteParameter(key, "Missing", true), ERROR_FILE_NOT_FOUND);
  const auto e = ts::RaisedBy([&] { m_config.DeleteParameter(key, "Missing", false); });
  EXPECT_EQ(e.Error(), kMissing);
  EXPECT_EQ(e.Description(), "Could not delete Missing string value");
  Store("There", "1");
  EXPECT_EQ(m_config.DeleteParameter(key, "There", false), ERROR_SUCCESS);
  EXPECT_FALSE(m_config.ParameterExists(key, "There"));
}

TEST_F(ConfigReg, ListsSubKeysWithoutClearingTheList) {
  HKEY key = m_config.GetKey();
  for (const char* t : {"Handset", "GSM Modem", "TAP"}) {
    // Starts as true so that the check below proves the function sets it to false itself.
    bool readOnly = true;
    // The first pass also creates the Transports key on the way to its sub-key.
    HKEY sub = RegCreateOrOpenKey(key, std::string("Transports\\") + t, readOnly, false);
    EXPECT_FALSE(readOnly);
    m_config.CloseKeyHandle(sub);
  }
  bool readOnly = false;
  HKEY transports = RegCreateOrOpenKey(key, "Transports", readOnly, false);
  std::vector<std::string> list = {"kept"};
  m_config.GetListOfSubKeys(transports, list);
  m_config.GetListOfSubKeys(transports, list);
  // One kept entry and twice three names make seven. The names come back sorted, although they
  // were created in another order.
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "GSM Modem", "Handset", "TAP", "GSM Modem",
                                            "Handset", "TAP"}));
  m_config.CloseKeyHandle(transports);
}

TEST_F(ConfigReg, WithoutAKeyEveryAccessFails) {
  std::string text;
  CConfigReg empty(text);
  // The calls use their most lenient flags, such as useDefault, noThrow and allowMissing, to show
  // that none of them excuses a null key.
  for (auto op : std::vector<std::function<void()>>{
           [&] { empty.GetParameterInOpenKey("A", true, "", false); },
           [&] { empty.SetParameterInOpenKey("A", "1"); },
           [&] { empty.DeleteParameter(nullptr, "A", true); },
           [&] { empty.ParameterExists(nullptr, "A"); },
           [&] { RegGetStringValue(nullptr, "A", true); }}) {
    const auto e = ts::RaisedBy(op);
    EXPECT_EQ(e.Error(), E_FAIL);
    EXPECT_EQ(e.Description(), "Reg key not open");
  }
}

TEST_F(ConfigReg, RegGetStringValue) {
  Store("InstalledPath", "/opt/velumo");
  HKEY key = m_config.GetKey();
  EXPECT_EQ(RegGetStringValue(key, "InstalledPath", false), "/opt/velumo");
  EXPECT_EQ(RegGetStringValue(key, "Missing", true), "");
  const auto e = ts::RaisedBy([&] { RegGetStringValue(key, "Missing", false); });
  EXPECT_EQ(e.Error(), kMissing);
  EXPECT_EQ(e.Description(), "Could not open Missing string value");
}

TEST_F(ConfigReg, WideValuesAreUtf8InTheStore) {
  m_config.SetParameterInOpenKey("Body", "Grüße €");
  EXPECT_EQ(m_config.GetWideParameter(m_config.GetKey(), "Body", false, u"", false), u"Grüße €");
  // The missing value's default is turned into UTF-8 and back, and must arrive unchanged.
  EXPECT_EQ(m_config.GetWideParameter(m_config.GetKey(), "None", true, u"Ωmega", false), u"Ωmega");

  // U+1F600 takes two UTF-16 units but four UTF-8 bytes, so it tests surrogate pairs; the mixed
  // line breaks must survive as they are.
  const std::u16string body = u"Grüße € \U0001F600\r\nline 2\n";
  m_config.SetWideParameter(m_config.GetKey(), "Wide", body);
  EXPECT_EQ(m_config.GetParameterInOpenKey("Wide", false, "", false),
            "Grüße € \U0001F600\r\nline 2\n");
  EXPECT_EQ(m_config.GetWideParameter(m_config.GetKey(), "Wide", false, u"", false), body);
}

TEST_F(ConfigReg, PasswordsAreStoredProtected) {
  HKEY key = m_config.GetKey();
  m_config.SetProtectedParameter(key, "Password", "Tr0ub4dor&3");
  // The plain getter does not decrypt, so it shows what is really stored.
  const std::string stored = m_config.GetParameterInOpenKey("Password", false, "", false);
  EXPECT_TRUE(platform::crypto::IsProtected(stored));
  EXPECT_EQ(m_config.GetProtectedParameter(key, "Password", false, "", false), "Tr0ub4dor&3");
  // Committed writes are in the database file or its write-ahead log.
  for (const char* file : {"/lib/registry.db", "/lib/registry.db-wal"}) {
    EXPECT_EQ(FileBytes(Dir() + file).find("Tr0ub4dor"), std::string::npos) << file;
  }
  // A damaged protected value is an error, never its ciphertext.
  Store("Password", stored.substr(0, stored.size() - 6));
  // Cutting six characters off the end leaves the value marked as protected but impossible to
  // decrypt. The code is not ERROR_ACCESS_DENIED, so the text has no advice about groups.
  const auto e =
      ts::RaisedBy([&] { m_config.GetProtectedParameter(key, "Password", false, "", false); });
  EXPECT_EQ(e.Description(), "Could not decrypt Password string value");
  EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
}

TEST_F(ConfigReg, OpenKeyCreatesMissingKeys) {
  // Two missing levels are created by one call.
  m_config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\New\\Deeper");
  EXPECT_FALSE(m_config.IsReadOnly());
  HKEY check = nullptr;
  // Opened in lower case on purpose: key names match without regard to case.
  EXPECT_EQ(
      reg::OpenKey(HKEY_LOCAL_MACHINE, "software\\korrinth\\velumo\\new\\deeper", KEY_READ, &check),
      ERROR_SUCCESS);
  reg::CloseKey(check);
}

// Run as a user who may only read the store: the object opens read-only and refuses writes.
TEST_F(ConfigReg, ReadOnlyStoreRefusesWritesWithTheTexts) {
  Store("DSN", "Queue");
  m_config.CloseKey();
  reg::SetStorePath("");
  MakeReadOnlyForOthers();
  // Privileges are dropped in a child process so that the test process keeps its own. Each check
  // returns a different number, so the exit code names the one that failed.
  const pid_t child = ts::Spawn([this] {
    ts::DropPrivileges();
    // Set after the privileges are dropped, so the child opens the store with the reduced rights.
    reg::SetStorePath(StoreFile());
    std::string text;
    CConfigReg config(text);
    config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo");
    if (!config.IsReadOnly()) return 1;
    if (config.GetParameterInOpenKey("DSN", false, "", false) != "Queue") return 2;
    const auto write = ts::RaisedBy([&] { config.SetParameterInOpenKey("DSN", "Other"); });
    if (write.Error() != E_FAIL ||
        write.Description() != "Insufficent rights to write to the registry")
      return 3;
    const auto del = ts::RaisedBy([&] { config.DeleteParameter(config.GetKey(), "DSN", true); });
    if (del.Error() != E_FAIL ||
        del.Description() != "Insufficent rights to delete value in the registry")
      return 4;
    // The rights are tested before the value is protected, so the text is that of any other
    // refused write.
    const auto secret =
        ts::RaisedBy([&] { config.SetProtectedParameter(config.GetKey(), "Password", "x"); });
    if (secret.Description() != "Insufficent rights to write to the registry") return 5;
    // Creating is refused and the read-only attempt finds nothing, so the error is "not found".
    const auto open =
        ts::RaisedBy([&] { config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"); });
    if (open.Error() != kMissing || open.Description() != "Could not open SOFTWARE\\Missing key")
      return 6;
    bool readOnly = false;
    if (RegCreateOrOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", readOnly, true) != nullptr)
      return 7;
    // A failed expectation is recorded only in the child's memory, so it has to leave through the
    // exit code.
    return ::testing::Test::HasFailure() ? 8 : 0;
  });
  EXPECT_EQ(ts::ExitCode(child), 0);
}

TEST_F(ConfigReg, PlainPasswordIsReadAndProtectedInPlaceByAWriter) {
  // Written past the registry layer, which would otherwise protect it, to leave the plain text an
  // installer might.
  ts::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo", "Password", "plain pw");
  // A reader that may not write gets the password and leaves the store as it is.
  m_config.CloseKey();
  reg::SetStorePath("");
  MakeReadOnlyForOthers();
  const pid_t child = ts::Spawn([this] {
    ts::DropPrivileges();
    reg::SetStorePath(StoreFile());
    std::string text;
    CConfigReg config(text);
    config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo");
    if (!config.IsReadOnly()) return 1;
    return config.GetProtectedParameter(config.GetKey(), "Password", false, "", false) == "plain pw"
               ? 0
               : 2;
  });
  EXPECT_EQ(ts::ExitCode(child), 0);
  ::chmod(StoreFile().c_str(), 0644);
  reg::SetStorePath(StoreFile());
  m_config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo");
  // Confirms that the child's read changed nothing; the rewriting checked below would prove little
  // otherwise.
  ASSERT_EQ(m_config.GetParameterInOpenKey("Password", false, "", false), "plain pw");

  // This read returns the password and also rewrites it, so the next plain read sees the protected
  // form and the last one has to decrypt it.
  EXPECT_EQ(m_config.GetProtectedParameter(m_config.GetKey(), "Password", false, "", false),
            "plain pw");
  const std::string stored = m_config.GetParameterInOpenKey("Password", false, "", false);
  EXPECT_TRUE(platform::crypto::IsProtected(stored)) << stored;
  EXPECT_EQ(m_config.GetProtectedParameter(m_config.GetKey(), "Password", false, "", false),
            "plain pw");
}

TEST_F(ConfigReg, SecretsGoInProtectedThroughEveryWriterAndOnlyWhenTheyFit) {
  // The plain writer too: the registry layer protects the values it knows as secrets.
  Store("SMSLogOutgoingDBPassword", "db pw");
  const std::string stored =
      m_config.GetParameterInOpenKey("SMSLogOutgoingDBPassword", false, "", false);
  EXPECT_TRUE(platform::crypto::IsProtected(stored)) << stored;
  EXPECT_EQ(m_config.GetProtectedParameter(m_config.GetKey(), "SMSLogOutgoingDBPassword", false, "",
                                           false),
            "db pw");

  // One byte over the limit of 704, so 705 bytes.
  const std::string tooLong(reg::kMaxSecretBytes + 1, 'x');
  const std::string reason =
      " is too long to be stored protected: a password or PIN may hold at most 704 bytes";
  // The first name goes through the plain setter and is protected by the registry layer, the
  // second through SetProtectedParameter.
  for (const char* name : {"SMSLogOutgoingDBPassword", "AnyOtherSecret"}) {
    const auto e = ts::RaisedBy([&] {
      name == std::string("AnyOtherSecret")
          ? m_config.SetProtectedParameter(m_config.GetKey(), name, tooLong)
          : Store(name, tooLong);
    });
    // Both paths end in the same code: one passes E_INVALIDARG directly, the other converts
    // ERROR_INVALID_PARAMETER, 87, to 0x80070057, which is the same value.
    EXPECT_EQ(e.Error(), E_INVALIDARG) << name;
    EXPECT_EQ(e.Description(),
              "Could not set " + std::string(name) + " string value: " + name + reason);
  }
  // A refused write must leave the earlier value untouched and must not create a new one.
  EXPECT_EQ(m_config.GetParameterInOpenKey("SMSLogOutgoingDBPassword", false, "", false), stored);
  EXPECT_FALSE(m_config.ParameterExists(m_config.GetKey(), "AnyOtherSecret"));
}

}  // namespace
