// The product configuration classes on a store filled by velumo-reg import.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/config/CConfigVelumoLogging.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "platform/crypto/Secret.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/paths/Paths.h"
#include "platform/registry/TestStore.h"

namespace reg = platform::registry;
namespace ts = platform::registry::testsupport;

namespace {

// The failure the direct store tests expect for a key or value that is not there. The literal has
// its top bit set and is therefore unsigned, while HRESULT is signed, hence the cast.
constexpr HRESULT kMissing = static_cast<HRESULT>(0x80070002);

// Base of the tests here: each one starts on its own temporary store and passes m_errorText to the
// configuration objects it builds. As a fixture member the text outlives the objects declared
// inside a test body.
class ConfigVelumo : public ts::TempStore {
 protected:
  // The base class runs first, so the temporary store is set up before anything else. The key file
  // path is set again for each test, so that a path left by other code in the process does not
  // carry over.
  void SetUp() override {
    ts::TempStore::SetUp();
    platform::crypto::SetKeyFilePath("");
  }
  // Imports the text with velumo-reg, as an installer or the demo does.
  void Import(const std::string& text) {
    const std::string file = Dir() + "/import.txt";
    // The stream is a temporary that ends with this statement, so the text is flushed and the file
    // closed before the command reads it. A second Import in the same test replaces the file's
    // content.
    std::ofstream(file) << text;
    const std::string cmd = std::string(VELUMO_REG_BIN) + " import " + file;
    // A fatal assertion in a helper returns from the helper only: the test is marked failed, but
    // its body goes on after the Import call.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << text;
  }
  // Stands in for the owner's error text that the constructors take by reference. A product key
  // that cannot be opened is reported here; a missing value is not.
  std::string m_errorText;
};

// Section header to put in front of value lines. A further header in the same text, such as the
// one for Handsets\3, starts a new section.
const char kRoot[] = "[HKLM\\SOFTWARE\\Korrinth\\Velumo]\n";
// The six values a client needs. The two queue flags are deliberately written in different forms,
// "1" and "true", and the password is stored unprotected.
const char kClientValues[] =
    "\"InstalledPath\"=\"/opt/velumo\"\n"
    "\"OutgoingQueueEnabled\"=\"1\"\n"
    "\"IncomingQueueEnabled\"=\"true\"\n"
    "\"DSN\"=\"VelumoQueue\"\n"
    "\"Username\"=\"velumo\"\n"
    "\"Password\"=\"plain secret\"\n";

TEST_F(ConfigVelumo, ClientOnlyReadsTheRequiredRootValues) {
  Import(std::string(kRoot) + kClientValues);
  CConfigVelumoClientOnly config(m_errorText);
  config.Load();
  EXPECT_EQ(config.GetInstalledPath(), "/opt/velumo");
  EXPECT_TRUE(config.IsOutgoingQueueEnabled());
  // The stored text is "true", which does not count as set; the outgoing flag beside it, stored as
  // "1", does.
  EXPECT_FALSE(config.IsIncomingQueueEnabled());
  EXPECT_EQ(config.GetDSN(), "VelumoQueue");
  EXPECT_EQ(config.GetUsername(), "velumo");
  EXPECT_EQ(config.GetPassword(), "plain secret");
  EXPECT_NE(config.GetKey(), nullptr);  // stays open
  EXPECT_EQ(m_errorText, "");
}

// Shows the reading order through the failures. Several values are missing in each round, and the
// error names the one that is read first.
TEST_F(ConfigVelumo, ClientOnlyFailsAtTheFirstMissingValue) {
  Import(std::string(kRoot) + "\"OutgoingQueueEnabled\"=\"1\"\n\"DSN\"=\"Q\"\n");
  CConfigVelumoClientOnly config(m_errorText);
  auto e = ts::RaisedBy([&] { config.Load(); });
  EXPECT_EQ(e.Error(), kMissing);
  EXPECT_EQ(e.Description(), "Could not open InstalledPath string value");
  EXPECT_EQ(m_errorText, "");  // the product key itself was opened
  // This import adds to the store. OutgoingQueueEnabled and DSN are still there from the first
  // one, so with InstalledPath and IncomingQueueEnabled supplied, Username is the next gap. The
  // same object is loaded again, which shows that a failed Load does not block a later one.
  Import(std::string(kRoot) + "\"InstalledPath\"=\"/opt\"\n\"IncomingQueueEnabled\"=\"0\"\n");
  e = ts::RaisedBy([&] { config.Load(); });
  EXPECT_EQ(e.Description(), "Could not open Username string value");
}

TEST_F(ConfigVelumo, OwnerTextNamesAProductKeyThatCannotBeOpened) {
  // The store exists but holds no product key, and the user may only read it.
  Import("[HKLM\\SOFTWARE]\n");
  reg::SetStorePath("");
  MakeReadOnlyForOthers();
  // Dropping privileges would affect the remaining tests, so it happens in a child process.
  // Expectations failing there would not reach the parent; the lambda therefore answers by exit
  // code: 0 for a pass, 1 for a wrong exception, 2 for a wrong owner text.
  const pid_t child = ts::Spawn([this] {
    ts::DropPrivileges();
    // The store is selected only after the privileges are gone, so the child works on it with the
    // reduced rights.
    reg::SetStorePath(StoreFile());
    std::string text;
    CConfigVelumoClientOnly config(text);
    const auto e = ts::RaisedBy([&] { config.Load(); });
    if (e.Error() != kMissing || e.Description() != "Could not open SOFTWARE\\Korrinth\\Velumo key")
      return 1;
    return text == "Could not open Velumo configuration" ? 0 : 2;
  });
  // Any exit code but 0 fails the test, and the printed value tells which of the two checks in the
  // child did not hold.
  EXPECT_EQ(ts::ExitCode(child), 0);
}

TEST_F(ConfigVelumo, TransportDropsNonDigitsFromPinAndServiceCentre) {
  // Needed only for SetProtectedParameter below; it is never loaded, so the missing client values
  // do not matter.
  CConfigVelumoClientOnly writer(m_errorText);
  Import(std::string(kRoot) +
         "[HKLM\\SOFTWARE\\Korrinth\\Velumo\\Handsets\\3]\n"
         "\"Enabled\"=\"1\"\n\"Transport\"=\"GSM Modem\"\n\"CommPort\"=\"/dev/ttyUSB0\"\n"
         "\"SMSCNumber\"=\"+44 7700\"\n\"MaxConcatMsgs\"=\"4\"\n\"EnableLogging\"=\"1\"\n");
  // The PIN goes in through the protected writer.
  HKEY key = nullptr;
  // The open relies on the import above having created the slot's key.
  ASSERT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\3",
                         KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  writer.SetProtectedParameter(key, "PIN", "12 34");
  reg::CloseKey(key);

  CConfigVelumoTransport t(m_errorText);
  // Both numbers are stored with other characters in them and are filtered on reading: "12 34"
  // becomes "1234", and "+44 7700" loses its plus sign and its space to become "447700".
  t.Load(3);
  EXPECT_TRUE(t.IsEnabled());
  EXPECT_EQ(t.GetTransport(), "GSM Modem");
  EXPECT_EQ(t.GetCommPort(), "/dev/ttyUSB0");
  EXPECT_EQ(t.GetPIN(), "1234");
  EXPECT_EQ(t.GetSMSCNumber(), "447700");
  EXPECT_EQ(t.GetMaxConcatMsgs(), 4);
  EXPECT_FALSE(t.IsLoggingEnabled());  // LogFilePath is missing
  EXPECT_EQ(t.GetLogFilePath(), "");
  EXPECT_EQ(t.GetKey(), nullptr);  // both keys closed
}

// Nothing is imported, so even the product key is absent at the start. Load must still succeed,
// because every value of a slot has a default.
TEST_F(ConfigVelumo, TransportDefaultsOnAMissingSlot) {
  CConfigVelumoTransport t(m_errorText);
  t.Load(8);
  EXPECT_FALSE(t.IsEnabled());
  EXPECT_FALSE(t.IsIncoming());
  EXPECT_FALSE(t.IsOutgoing());
  EXPECT_EQ(t.GetTransport(), "");
  EXPECT_EQ(t.GetReconnectDelayAfterError(), 0);
  EXPECT_EQ(t.GetMaxConcatMsgs(), 1);
  EXPECT_EQ(t.GetSendSMSMode(), 1);
  EXPECT_TRUE(t.GetSignalStrength());
  EXPECT_EQ(t.GetDefaultTOA(), 145);
  EXPECT_TRUE(t.GetCheckEcho());
  EXPECT_FALSE(t.IsLoggingEnabled());
  HKEY created = nullptr;  // a writable service creates the slot's key
  // A plain open does not create a key, so success here proves that Load(8) made it.
  EXPECT_EQ(reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\8", KEY_READ,
                         &created),
            ERROR_SUCCESS);
  reg::CloseKey(created);
}

// Direction 1 reads the values named SMSLogIncoming..., direction 0 the outgoing ones. Only
// incoming values are stored, so the second object shows the defaults and that the two directions
// do not mix.
TEST_F(ConfigVelumo, LoggingValuesAndDefaults) {
  Import(std::string(kRoot) +
         "\"SMSLogIncomingEnabled\"=\"1\"\n\"SMSLogIncomingType\"=\"2\"\n"
         "\"SMSLogIncomingFields\"=\",PhoneNumber,,Data\"\n"
         "\"SMSLogIncomingDBPassword\"=\"dbpw\"\n");
  CConfigVelumoLogging in(m_errorText);
  in.Load(1);
  EXPECT_TRUE(in.IsEnabled());
  EXPECT_EQ(in.GetType(), 2);
  // The stored list ",PhoneNumber,,Data" splits into four pieces, of which two are empty; the
  // empty ones are dropped and the order is kept.
  EXPECT_EQ(in.GetFields(), (std::vector<std::string>{"PhoneNumber", "Data"}));
  EXPECT_EQ(in.GetDBPassword(), "dbpw");
  // No table name is stored, so this is a default, and it depends on the direction: the outgoing
  // object below answers "OutgoingSMSLog".
  EXPECT_EQ(in.GetDBTableName(), "IncomingSMSLog");

  CConfigVelumoLogging out(m_errorText);
  out.Load(0);
  EXPECT_FALSE(out.IsEnabled());
  EXPECT_EQ(out.GetType(), 1);
  EXPECT_EQ(out.GetFields(), (std::vector<std::string>{"Id", "PhoneNumber", "Data", "Timestamp",
                                                       "Transport", "Status"}));
  EXPECT_EQ(out.GetFilename(), platform::paths::LogDir() + "/OutgoingSMSLog.txt");
  EXPECT_EQ(out.GetDBDSN(), "OrvaniLog");
  EXPECT_EQ(out.GetDBUsername(), "");
  EXPECT_EQ(out.GetDBPassword(), "");
  EXPECT_EQ(out.GetDBTableName(), "OutgoingSMSLog");

  // Directions are 0 and 1 only. The object was loaded successfully before, and a bad direction
  // still raises.
  const auto e = ts::RaisedBy([&] { out.Load(2); });
  EXPECT_EQ(e.Error(), E_FAIL);
  EXPECT_EQ(e.Description(), "CConfigVelumoLogging::DirectionAsString - Invalid Dir");
}

// A proxied key is not an open registry key but a handle standing for a path. Opening the same
// path twice gives the same handle, and the path is kept relative to the product key.
TEST_F(ConfigVelumo, ProxyModeNamesKeysInOneTable) {
  CConfigVelumo config(m_errorText);
  const HKEY a = config.OpenRootKeyWithBestPermisions_RemoteProxy(HKEY_LOCAL_MACHINE,
                                                                  "SOFTWARE\\Korrinth\\Velumo");
  const HKEY b = config.OpenRootKeyWithBestPermisions_RemoteProxy(HKEY_LOCAL_MACHINE,
                                                                  "SOFTWARE\\Korrinth\\Velumo");
  EXPECT_EQ(a, b);
  HKEY root = nullptr;
  // Starts non-empty so that the check below proves the call really sets it: the product key
  // itself has the empty relative path.
  std::string path = "x";
  CConfigVelumoProxyCommon::GetKeyPathForSection(a, root, path);
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(path, "");

  // HKEY_CLASSES_ROOT is refused as a parent even though the sub-key path is valid.
  auto e = ts::RaisedBy([&] {
    config.OpenRootKeyWithBestPermisions_RemoteProxy(HKEY_CLASSES_ROOT,
                                                     "SOFTWARE\\Korrinth\\Velumo");
  });
  EXPECT_EQ(e.Description(),
            "CConfigVelumoProxyClientSupport::OpenRootKeyWithBestPermisions_RemoteProxy - hParent "
            "invalid");
  // Differs from the product path only in the case of the first word, so the comparison with the
  // root path is case-sensitive.
  e = ts::RaisedBy([&] {
    config.OpenRootKeyWithBestPermisions_RemoteProxy(HKEY_LOCAL_MACHINE,
                                                     "software\\Korrinth\\Velumo");
  });
  EXPECT_EQ(e.Description(),
            "CConfigVelumoProxyClientSupport::OpenRootKeyWithBestPermisions_RemoteProxy - sSubKey "
            "does not start wih root path");
  // A handle value that no open returned. Both lookups must reject it, each naming itself in its
  // message.
  const HKEY bogus = reinterpret_cast<HKEY>(uintptr_t{1} << 40);
  e = ts::RaisedBy([&] { CConfigVelumoProxyCommon::ValidityCheckProxyHKEY(bogus); });
  EXPECT_EQ(e.Description(),
            "CConfigVelumoProxyCommon::ValidityCheckProxyHKEY - Proxy HKEY Invalid");
  e = ts::RaisedBy([&] { CConfigVelumoProxyCommon::GetKeyPathForSection(bogus, root, path); });
  EXPECT_EQ(e.Description(), "CConfigVelumoProxyCommon::GetKeyPathForSection - Proxy HKEY Invalid");
}

// This fixture installs no broker factory. The store holds all the client values, so an operation
// that quietly went to the store would not give the refusals expected below.
TEST_F(ConfigVelumo, ProxyModeWithoutABrokerRefusesEverything) {
  Import(std::string(kRoot) + kClientValues);
  CConfigVelumoTransport config(m_errorText);
  config.SetProxyModes(true);
  // Opening a key in proxy mode only names it, so this works without a broker. The resulting path
  // is relative to the product key and keeps its leading backslash.
  const HKEY handset = config.OpenHandsetKey(2);
  HKEY root = nullptr;
  std::string path;
  CConfigVelumoProxyCommon::GetKeyPathForSection(handset, root, path);
  EXPECT_EQ(path, "\\Handsets\\2");

  struct Op {
    std::function<void()> call;
    const char* text;
  };
  // Each entry pairs an operation with the exact text of its refusal. The lambdas capture by
  // reference and run only in the loop below, while config and handset are still alive.
  const Op ops[] = {
      {[&] { config.Load(2); }, "No registery proxying support"},
      {[&] { config.SetParameter(handset, "A", "1"); },
       "CConfigVelumoProxyClientSupport::SetParameter: Proxy mode not implmented"},
      {[&] { config.DeleteParameter(handset, "A", true); },
       "CConfigVelumoProxyClientSupport::DeleteParameter: Proxy mode not implmented"},
      {[&] { config.ParameterExists(handset, "A"); },
       "CConfigVelumoProxyClientSupport::ParameterExists: Proxy mode not implmented"},
      {[&] {
         std::vector<std::string> list;
         config.GetListOfSubKeys(handset, list);
       },
       "CConfigVelumoProxyClientSupport::GetListOfSubKeys: Proxy mode not implmented"},
  };
  for (const auto& op : ops) {
    const auto e = ts::RaisedBy(op.call);
    EXPECT_EQ(e.Error(), E_FAIL);
    EXPECT_EQ(e.Description(), op.text);
  }
}

// A broker in this process: answers from a map of "path|name" to value, or fails every call.
struct FakeBroker : IConfigurationBroker {
  // The path is relative to the product key, so a root value has nothing before the bar: DSN is
  // found under "|DSN".
  std::map<std::string, std::string> values;
  // While this holds a failure code, every call returns it and leaves the output arguments
  // untouched.
  HRESULT failure = S_OK;
  std::vector<std::string> calls;
  HRESULT GetConfigurationParameter(const std::string& path, const std::string& name,
                                    int32_t& exists, std::string& value) override {
    // Recorded before the failure check, so that refused calls are counted as well.
    calls.push_back(path + "|" + name);
    if (FAILED(failure)) return failure;
    auto it = values.find(path + "|" + name);
    // An absent value is a successful call with exists at 0; a failing broker is a failed HRESULT.
    // The code under test treats the two differently: the first raises an error, the second leads
    // to the store.
    exists = it != values.end();
    value = exists ? it->second : "";
    return S_OK;
  }
};

// Adds a working broker to the fixture. Tests then spoil it through m_broker->values,
// m_broker->failure or m_refuseCreation, and read the event log through m_log.
class ProxyMode : public ConfigVelumo {
 protected:
  void SetUp() override {
    ConfigVelumo::SetUp();
    // Shared, because the code under test owns the forwarder it is given and may destroy it at
    // will; the fake has to survive that so the test can look at its calls.
    m_broker = std::make_shared<FakeBroker>();
    // The factory hands out a forwarder to the one fake, and counts creations.
    CConfigVelumoProxyClientSupport::SetBrokerFactory(
        [this](std::unique_ptr<IConfigurationBroker>& broker) {
          // Counted before the refusal, so m_created is the number of attempts, not of brokers
          // handed out.
          ++m_created;
          if (m_refuseCreation) return CO_E_SERVER_EXEC_FAILURE;
          struct Forward : IConfigurationBroker {
            std::shared_ptr<FakeBroker> to;
            HRESULT GetConfigurationParameter(const std::string& p, const std::string& n,
                                              int32_t& e, std::string& v) override {
              return to->GetConfigurationParameter(p, n, e, v);
            }
          };
          auto f = std::make_unique<Forward>();
          f->to = m_broker;
          broker = std::move(f);
          return S_OK;
        });
    for (const char* line :
         {"InstalledPath=/opt/b", "OutgoingQueueEnabled=1", "IncomingQueueEnabled=0",
          "DSN=BrokerDSN", "Username=u", "Password=pw"}) {
      const std::string text = line;
      // Splits at the first equals sign: "DSN=BrokerDSN" is stored as value "BrokerDSN" under key
      // "|DSN".
      m_broker->values["|" + text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
    }
  }
  void TearDown() override {
    // The installed lambda captures this fixture. It must be taken out before the fixture is
    // destroyed, or a later proxy-mode read would call into a dead object.
    CConfigVelumoProxyClientSupport::SetBrokerFactory(nullptr);
    ConfigVelumo::TearDown();
  }
  std::shared_ptr<FakeBroker> m_broker;
  int m_created = 0;
  bool m_refuseCreation = false;
  platform::eventlog::testing::EventLogCapture m_log;
};

// Six values are read with one broker creation and six calls, so the broker is kept between reads.
// The store is left empty to show that nothing depends on it.
TEST_F(ProxyMode, ReadsEveryValueThroughOneBroker) {
  CConfigVelumoClientOnly config(m_errorText);
  config.SetProxyModes(true);
  config.ReadConfigurationWithFailOverToDirectAccess();
  EXPECT_TRUE(config.IsProxyMode());
  EXPECT_EQ(config.GetDSN(), "BrokerDSN");
  EXPECT_EQ(config.GetInstalledPath(), "/opt/b");
  EXPECT_EQ(config.GetPassword(), "pw");
  EXPECT_EQ(m_created, 1);
  EXPECT_EQ(m_broker->calls.size(), 6u);
  // Index 3 is the fourth call: DSN follows the installed path and the two queue flags.
  EXPECT_EQ(m_broker->calls[3], "|DSN");
  // Nothing was created in the store: no read went to it.
  HKEY key = nullptr;
  EXPECT_NE(reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo", KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_FALSE(m_log.Next(50));
}

// The store does hold a DSN, so a fail-over would succeed and hide the gap. The error proves that
// a working broker's answer "does not exist" is final.
TEST_F(ProxyMode, AMissingValueFailsWithoutFailOver) {
  Import(std::string(kRoot) + kClientValues);
  m_broker->values.erase("|DSN");
  CConfigVelumoClientOnly config(m_errorText);
  config.SetProxyModes(true);
  const auto e = ts::RaisedBy([&] { config.ReadConfigurationWithFailOverToDirectAccess(); });
  // The proxied read reports E_FAIL and its own wording, where the direct read of a missing value
  // gives kMissing and "Could not open ...".
  EXPECT_EQ(e.Error(), E_FAIL);
  EXPECT_EQ(e.Description(), "Reg value did not exist DSN string value");
  EXPECT_TRUE(config.IsProxyMode());
  // A missing value with a default answers the default and, when asked, logs the name.
  EXPECT_EQ(config.GetParameter(config.GetKey(), "DSN", true, "dflt", true), "dflt");
  EXPECT_EQ(m_log.Next()->text, "Could not find reg value: DSN");
}

// Covers both ways a broker can be unusable, then the rule for repeating the warning. That state
// is shared between client objects, so the order of the steps below matters.
TEST_F(ProxyMode, AnUnusableBrokerFailsOverToTheStore) {
  Import(std::string(kRoot) + kClientValues);
  // The first pass refuses creation; the second creates the broker but lets its call fail. Both
  // end with the values of the store, but only the first pass logs, because the broker has not
  // recovered in between.
  for (bool refuseCreation : {true, false}) {
    SCOPED_TRACE(refuseCreation);
    m_refuseCreation = refuseCreation;
    m_broker->failure = refuseCreation ? S_OK : RPC_E_DISCONNECTED;
    CConfigVelumoClientOnly config(m_errorText);
    config.SetProxyModes(true);
    config.ReadConfigurationWithFailOverToDirectAccess();
    // Failing over switches the object itself to direct access, so its later reads go to the store
    // as well.
    EXPECT_FALSE(config.IsProxyMode());
    EXPECT_EQ(config.GetDSN(), "VelumoQueue");
    EXPECT_EQ(config.GetPassword(), "plain secret");
    // Said once while the broker stays unusable: every client object logged both lines (the
    // e-mail gateway, 17,000 a day).
    if (refuseCreation) {
      auto first = m_log.Next();
      ASSERT_TRUE(first);
      EXPECT_EQ(first->severity, 4);
      EXPECT_EQ(
          first->text,
          "VelumoClient: Could not access VelumoServer for registry proxying - Will fall back "
          "to direct registry access, the host process may need to be launched with 'Run As "
          "Administrator'");
      EXPECT_EQ(m_log.Next()->text,
                "CConfigVelumoProxyClientSupport::ReadConfigurationWithFailOverToDirectAccess - "
                "Retry ReadConfig with ProxyMode disabled");
    }
    // In the first pass this rules out a third line; in the second it shows that a new client
    // object stays silent.
    EXPECT_FALSE(m_log.Next(50));
  }
  // The broker answers again, then fails again: said again.
  m_broker->failure = S_OK;
  m_refuseCreation = false;
  {
    CConfigVelumoClientOnly config(m_errorText);
    config.SetProxyModes(true);
    // One successful proxied read is what ends the silence: the next failure counts as a new
    // outage.
    config.ReadConfigurationWithFailOverToDirectAccess();
    EXPECT_TRUE(config.IsProxyMode());
  }
  m_broker->failure = RPC_E_DISCONNECTED;
  {
    CConfigVelumoClientOnly config(m_errorText);
    config.SetProxyModes(true);
    config.ReadConfigurationWithFailOverToDirectAccess();
    EXPECT_FALSE(config.IsProxyMode());
  }
  // The same pair of lines appears once more for the new outage, and nothing after it.
  EXPECT_TRUE(m_log.Next());
  EXPECT_TRUE(m_log.Next());
  EXPECT_FALSE(m_log.Next(50));
  // A later proxy-mode read on a failing broker reaches the caller as the standard exception.
  m_broker->failure = E_FAIL;
  CConfigVelumoClientOnly config(m_errorText);
  config.SetProxyModes(true);
  // Succeeds although the broker is failing, since naming a key needs no call to it. The failure
  // shows up only at the read.
  const HKEY key = config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\1");
  try {
    config.GetParameter(key, "PIN", false, "", false);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "CConfigVelumoProxyClientSupport_SwitchToDirectRegAccess Exception raised as "
                 "could not access VelumoServer");
  }
}

TEST_F(ProxyMode, SwitchingIsRefusedWhileAProxiedKeyIsHeld) {
  CConfigVelumoClientOnly config(m_errorText);
  config.SetProxyModes(true);  // holds no key
  // The returned handles are ignored: the object tracks by itself that it holds proxied keys, and
  // that is what SetProxyModes checks.
  config.OpenRootKeyWithBestPermisions_RemoteProxy(HKEY_LOCAL_MACHINE,
                                                   "SOFTWARE\\Korrinth\\Velumo");
  config.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\5");
  const auto e = ts::RaisedBy([&] { config.SetProxyModes(false); });
  EXPECT_EQ(e.Description(),
            "CConfigVelumoProxyClientSupport::SetProxyModes: Not safe to switch ProxyMode when key "
            "is open");
  // Once the keys are released the same switch goes through; an exception from the next line would
  // fail the test.
  config.CloseKey();
  config.SetProxyModes(false);
}

TEST_F(ProxyMode, APlainSecretFromTheBrokerIsNeverWrittenThroughAProxiedHandle) {
  // Handles of several keys exist, so the product key's handle is not index 0.
  CConfigVelumoClientOnly other(m_errorText);
  other.SetProxyModes(true);
  other.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\7");
  other.CloseKey();
  CConfigVelumoClientOnly config(m_errorText);
  config.SetProxyModes(true);
  // The broker answers an unprotected password. The read must hand it on as it came, without
  // storing a protected form through the proxied key.
  config.ReadConfigurationWithFailOverToDirectAccess();
  EXPECT_EQ(config.GetPassword(), "pw");
}

}  // namespace
