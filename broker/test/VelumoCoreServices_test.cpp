// VelumoCoreServices end to end: registered and run on a private bus, called from this
// process and from a client process that runs as nobody; its command line against a fake
// service manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "broker/client/VelumoCoreContract.h"
#include "broker/client/VelumoCoreProxy.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ErrorInfo.h"
#include "platform/crypto/Secret.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/Registry.h"
#include "platform/registry/TestStore.h"
#include "tools/testbus/CallLine.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/FakeServiceManager.h"
#include "tools/testbus/PrivateBus.h"

namespace {

namespace reg = platform::registry;
using tools::testbus::ChildProcess;
using tools::testbus::RunProgram;
using tools::testbus::SpawnOptions;

// The path comes in as a macro. It is both the program the tests start and, in canonical form, the
// path they expect in registrations.
constexpr const char* kProgram = VELUMO_CORE_SERVICES;
constexpr const char* kUnit = "velumo-coreservices.service";
constexpr const char* kAppId = "{710E7470-0B38-4279-9C4A-EB7035FD2C07}";
constexpr int kTimeoutMs = 20000;

// These prefixes have to match the function names CVelumoCore passes to ComMethod, odd spellings
// included. A refused write, for example, must read exactly kSet + kDenied.
const std::string kGet =
    "COM Exception raised\nFunction: CVelumoCore::GetConfigurationParamater\nDescription: ";
const std::string kSet =
    "COM Exception raised\nFunction: CVelumoCore::SetConfigurationParameter\nDescription: ";
const std::string kExists =
    "COM Exception raised\nFunction: CVelumoCore::ConfigurationParamaterExists\nDescription: ";
const std::string kDelete =
    "COM Exception raised\nFunction: CVelumoCore::DeleteConfigurationParamater\nDescription: ";
const std::string kDenied = "Access denied: only administrators may change the configuration";

// One call's outcome as the client saw it.
struct Outcome {
  HRESULT hr;
  int32_t exists;
  std::string value;
  std::string error;
  // Compares the error text as well as the numbers, and lets whole vectors of outcomes be compared
  // in one EXPECT_EQ.
  bool operator==(const Outcome&) const = default;
};
// Gives GoogleTest a readable form for failed comparisons, with the HRESULT in the usual eight hex
// digits, such as 80070057 for E_INVALIDARG.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  char hr[16];
  snprintf(hr, sizeof hr, "%08X", static_cast<unsigned>(o.hr));
  return os << "{" << hr << ", " << o.exists << ", \"" << o.value << "\", \"" << o.error << "\"}";
}

// Runs the test client (as nobody when asked) with the calls; its outcomes in order.
std::vector<Outcome> RunClient(const std::vector<std::string>& calls, bool asNobody) {
  std::vector<std::string> argv = {VELUMO_BROKER_TEST_CLIENT};
  argv.insert(argv.end(), calls.begin(), calls.end());
  std::string output;
  SpawnOptions options;
  options.asNobody = asNobody;
  // A client that could not connect exits with 1. That fails the test here, but the lines it
  // printed are still parsed.
  EXPECT_EQ(RunProgram(argv, &output, options, kTimeoutMs), 0) << output;
  std::vector<Outcome> outcomes;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f = tools::testbus::SplitCallFields(line);
    // The fields are read by index below, so a short line is filled up with empty strings.
    f.resize(4);
    // Failure codes have the top bit set: 80070057 is too big for a signed 32-bit parse, so it is
    // read as unsigned and cast back to HRESULT.
    outcomes.push_back(Outcome{static_cast<HRESULT>(std::stoul(f[0], nullptr, 16)), std::stoi(f[1]),
                               tools::testbus::UnescapeCallField(f[2]),
                               tools::testbus::UnescapeCallField(f[3])});
  }
  return outcomes;
}

// The calls of this process through the typed proxy.
Outcome Get(broker::VelumoCoreProxy& p, const std::string& path, const std::string& name) {
  // The starting values -1 and "<unset>" cannot match an expected result, so a success that leaves
  // an output unfilled shows up in the comparison.
  Outcome o{S_OK, -1, "<unset>", ""};
  o.hr = p.GetConfigurationParameter(path, name, &o.exists, &o.value);
  // Brings a failure into the form Failed() builds. The proxy must have been created: an
  // unconnected one answers E_POINTER and leaves no error information to take here.
  if (FAILED(o.hr)) o = Outcome{o.hr, 0, "", platform::com::TakeErrorInfo()->description};
  return o;
}
// Works as Get does, but there is no value to report, so it stays empty.
Outcome Exists(broker::VelumoCoreProxy& p, const std::string& path, const std::string& name) {
  Outcome o{S_OK, -1, "", ""};
  o.hr = p.ConfigurationParameterExists(path, name, &o.exists);
  if (FAILED(o.hr)) o = Outcome{o.hr, 0, "", platform::com::TakeErrorInfo()->description};
  return o;
}
Outcome Set(broker::VelumoCoreProxy& p, const std::string& path, const std::string& name,
            const std::string& value) {
  // Set has no existence output; the 0 is there so that a success equals Ok(0).
  Outcome o{S_OK, 0, "", ""};
  o.hr = p.SetConfigurationParameter(path, name, value);
  if (FAILED(o.hr)) o.error = platform::com::TakeErrorInfo()->description;
  return o;
}
// Here exists tells whether there was a value to delete.
Outcome Delete(broker::VelumoCoreProxy& p, const std::string& path, const std::string& name) {
  Outcome o{S_OK, -1, "", ""};
  o.hr = p.DeleteConfigurationParameter(path, name, &o.exists);
  if (FAILED(o.hr)) o = Outcome{o.hr, 0, "", platform::com::TakeErrorInfo()->description};
  return o;
}

Outcome Ok(int32_t exists, std::string value = "") { return Outcome{S_OK, exists, value, ""}; }
// Existence 0 and an empty value are also what the client process prints for a failed call, so one
// expectation serves both ways of calling.
Outcome Failed(HRESULT hr, std::string error) { return Outcome{hr, 0, "", error}; }

// A store of its own in a fresh VELUMO_HOME (TempStore); the programs it starts write their
// event log lines to this test's capture.
class BrokerTest : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    // The base goes first to set up the store. The socket variable must be in place before a
    // program is started, because children inherit the environment as it is at that moment.
    TempStore::SetUp();
    setenv("VELUMO_EVENTLOG_SOCKET", m_eventLog.Path().c_str(), 1);
  }
  void TearDown() override {
    // The server goes before the store it works on.
    m_server.reset();
    unsetenv("VELUMO_EVENTLOG_SOCKET");
    TempStore::TearDown();
  }

  // The next event log line the programs wrote, or nothing within the time-out.
  // The next record (EventLogCapture::Next: while the work goes on), or after a fixed time.
  std::optional<std::string> NextLogLine(std::optional<int> fixedMs = std::nullopt) {
    // Without a fixed time, Next decides how long to wait. Tests that expect no line pass a short
    // fixed time instead.
    auto record = fixedMs ? m_eventLog.Next(*fixedMs) : m_eventLog.Next();
    if (!record) return std::nullopt;
    return record->raw;
  }

  // Runs the program to its end with the given switches and returns its exit code.
  int Run(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, output, {}, kTimeoutMs);
  }

  // Registers the program and starts it; waits until it serves.
  void StartServer(const char* registration = "-RegServer") {
    // Registration is a run of its own; the server is then started without arguments. The function
    // returns void because the ASSERT macros need that.
    ASSERT_EQ(Run({registration}), 0);
    m_server.emplace(std::vector<std::string>{kProgram});
    // Once the name is on the bus, the first client call reaches this process and does not race
    // its start.
    ASSERT_TRUE(tools::testbus::WaitForBusName(broker::kCoreServicesBusName, kTimeoutMs));
  }

  // The server's exit code once it has ended, or -1 when it made no progress for kTimeoutMs
  // before (ChildProcess::WaitForExit).
  int ServerExit() {
    int code = -1;
    // The -1 for a time-out cannot be mistaken for the 0 expected of an orderly end.
    if (!m_server->WaitForExit(kTimeoutMs, code)) return -1;
    return code;
  }
  // Whether the server still runs after a fixed time.
  bool ServerRunsAfter(int milliseconds) {
    int code = -1;
    // A server that keeps running costs the full time, which is why the callers pass short ones.
    return !m_server->EndedWithin(milliseconds, code);
  }

  std::string StoreValue(const std::string& path, const std::string& name,
                         HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    // Reads the store directly, not through the broker, and keeps three cases apart: "<no key>",
    // "<no value>" and a value stored empty, which comes back as "". An empty name asks for the
    // key's default value.
    std::string data = "<no key>";
    if (reg::OpenKey(root, path, KEY_READ, &key) == ERROR_SUCCESS) {
      if (reg::QueryValue(key, name, &data) != ERROR_SUCCESS) data = "<no value>";
      reg::CloseKey(key);
    }
    return data;
  }
  // Plants data without going through the broker, and so without the broker's own checks.
  void SetStoreValue(const std::string& path, const std::string& name, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(reg::SetValue(key, name, data), ERROR_SUCCESS);
    reg::CloseKey(key);
  }

  // Built with the fixture, so its path is ready when SetUp puts it into the environment.
  platform::eventlog::testing::EventLogCapture m_eventLog;
  std::optional<ChildProcess> m_server;
};

TEST_F(BrokerTest, ServesTheFourMethodsWithTheirTextsAndResults) {
  StartServer();
  broker::VelumoCoreProxy proxy;
  ASSERT_EQ(proxy.Create(), S_OK);
  // A missing value is a success with existence 0, not an error. The broker judges this process by
  // its uid, so the writes below need the tests to run as an administrator.
  EXPECT_EQ(Get(proxy, "", "DSN"), Ok(0));
  EXPECT_EQ(Set(proxy, "", "DSN", "Queue"), Ok(0));
  EXPECT_EQ(Get(proxy, "", "DSN"), Ok(1, "Queue"));
  // Stored as "DSN" and found as "dsn": value names match whatever their case.
  EXPECT_EQ(Exists(proxy, "", "dsn"), Ok(1));
  EXPECT_EQ(Set(proxy, "\\Handsets\\1", "PIN", ""), Ok(0));
  EXPECT_EQ(Get(proxy, "\\Handsets\\1", "PIN"), Ok(1, ""));  // stored empty: exists
  EXPECT_EQ(Delete(proxy, "\\Handsets\\1", "PIN"), Ok(1));
  // Deleting what is already gone succeeds too and reports 0.
  EXPECT_EQ(Delete(proxy, "\\Handsets\\1", "PIN"), Ok(0));
  EXPECT_EQ(Exists(proxy, "\\Handsets\\1", "PIN"), Ok(0));
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\Velumo", "DSN"), "Queue");

  // The broker runs with write rights for an administrator: reading creates the key.
  EXPECT_EQ(Get(proxy, "\\Handsets\\7", "Enabled"), Ok(0));
  // "<no value>" instead of "<no key>" is the proof that the read created the key.
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\Velumo\\Handsets\\7", "Enabled"), "<no value>");
}

TEST_F(BrokerTest, RefusesPathsOutsideTheProductKey) {
  StartServer();
  broker::VelumoCoreProxy proxy;
  ASSERT_EQ(proxy.Create(), S_OK);
  // The same text is expected from the four methods, each behind its own prefix.
  const std::string bad =
      "Invalid configuration path \"Handsets\": it must be empty or begin with a backslash";
  EXPECT_EQ(Get(proxy, "Handsets", "Enabled"), Failed(E_INVALIDARG, kGet + bad));
  EXPECT_EQ(Exists(proxy, "Handsets", "Enabled"), Failed(E_INVALIDARG, kExists + bad));
  EXPECT_EQ(Set(proxy, "Handsets", "Enabled", "1"), Failed(E_INVALIDARG, kSet + bad));
  EXPECT_EQ(Delete(proxy, "Handsets", "Enabled"), Failed(E_INVALIDARG, kDelete + bad));
  // Joined to the product key without a backslash, "Handsets" would name the sibling key
  // VelumoHandsets. No such key may have appeared.
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\VelumoHandsets", "Enabled"), "<no key>");
}

TEST_F(BrokerTest, ValuesHoldAtMost999Characters) {
  StartServer();
  broker::VelumoCoreProxy proxy;
  ASSERT_EQ(proxy.Create(), S_OK);
  // The two lengths sit on either side of the limit: 999 must survive a round trip, 1000 must be
  // refused.
  const std::string longest(999, 'x');
  const std::string tooLong(1000, 'x');
  EXPECT_EQ(Set(proxy, "", "Longest", longest), Ok(0));
  EXPECT_EQ(Get(proxy, "", "Longest"), Ok(1, longest));
  // Refused, not stored where no reader could read it back.
  EXPECT_EQ(Set(proxy, "", "Long", tooLong),
            Failed(E_INVALIDARG, kSet + "Could not set Long string value"));
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\Velumo", "Long"), "<no value>");
  // Written past the broker: reading it fails with the buffer's overflow.
  SetStoreValue("SOFTWARE\\Korrinth\\Velumo", "Long", tooLong);
  // ERROR_MORE_DATA is 234, or EA in hex, so the client gets 800700EA.
  EXPECT_EQ(Get(proxy, "", "Long"),
            Failed(HRESULT_FROM_WIN32(ERROR_MORE_DATA), kGet + "Could not open Long string value"));
}

// A path or value name of a megabyte was worked through (about 2 s a call) and came back
// whole in the error text.
TEST_F(BrokerTest, RefusesOverlongNamesEarlyWithoutEchoingThem) {
  StartServer();
  broker::VelumoCoreProxy proxy;
  ASSERT_EQ(proxy.Create(), S_OK);
  std::string deep;
  // Builds 513 one-letter key names, one more than the 512 allowed.
  for (int i = 0; i < 513; ++i) deep += "\\k";
  struct Case {
    std::string path, name, error;
  };
  // Each entry breaks one rule: key name length, depth, empty key name, value name length, missing
  // leading backslash. 1 << 20 is the 1048576 in the texts, and the last entry shows that a long
  // path is cut to 40 characters before it is quoted.
  const Case cases[] = {
      {"\\" + std::string(1 << 20, 'k'), "Enabled",
       "Invalid configuration path: a key name of 1048576 characters, at most 255"},
      {deep, "Enabled", "Invalid configuration path: 513 key names, at most 512"},
      {"\\Handsets\\", "Enabled", "Invalid configuration path: an empty key name"},
      {"", std::string(1 << 20, 'n'),
       "Invalid configuration value name: 1048576 characters, at most 16383"},
      {std::string(1 << 20, 'k'), "Enabled",
       "Invalid configuration path \"" + std::string(40, 'k') +
           "...\": it must be empty or begin with a backslash"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Get(proxy, c.path, c.name), Failed(E_INVALIDARG, kGet + c.error)) << c.error;
    EXPECT_EQ(Exists(proxy, c.path, c.name), Failed(E_INVALIDARG, kExists + c.error)) << c.error;
    EXPECT_EQ(Set(proxy, c.path, c.name, "1"), Failed(E_INVALIDARG, kSet + c.error)) << c.error;
    EXPECT_EQ(Delete(proxy, c.path, c.name), Failed(E_INVALIDARG, kDelete + c.error)) << c.error;
  }
  // This is the first level of the deep path: its absence shows that the path was refused before
  // part of it was created.
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\Velumo\\k", "Enabled"), "<no key>");
  // The store's own bounds still serve.
  const std::string longestKey = "\\" + std::string(255, 'k');
  // Both names are exactly at their limits, 255 and 16383 characters, and must still be accepted.
  const std::string longestName(16383, 'n');
  EXPECT_EQ(Set(proxy, longestKey, longestName, "1"), Ok(0));
  EXPECT_EQ(Get(proxy, longestKey, longestName), Ok(1, "1"));
}

TEST_F(BrokerTest, CallerWhoIsNoAdministratorReadsButCannotWrite) {
  // Switching the client process to nobody takes root; otherwise the test is skipped, not failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
  StartServer();
  // The administrator's connection, held to the end.
  broker::VelumoCoreProxy admin;
  ASSERT_EQ(admin.Create(), S_OK);
  ASSERT_EQ(Set(admin, "", "DSN", "Queue"), Ok(0));
  // The empty field in "get||DSN" is an empty path, which means the product key itself.
  const std::vector<Outcome> outcomes = RunClient(
      {"get||DSN", "exists||DSN", "set||DSN|Other", "delete||DSN", "set|\\Handsets\\2|PIN|1234",
       "get|\\Missing|Enabled", "exists|\\Missing\\Deeper|Enabled", "get|Handsets|Enabled"},
      true);
  const std::vector<Outcome> expected = {
      Ok(1, "Queue"),
      Ok(1),
      Failed(E_ACCESSDENIED, kSet + kDenied),
      Failed(E_ACCESSDENIED, kDelete + kDenied),
      Failed(E_ACCESSDENIED, kSet + kDenied),
      Ok(0),
      Ok(0),
      Failed(E_INVALIDARG, kGet + "Invalid configuration path \"Handsets\": it must be empty "
                                  "or begin with a backslash")};
  // Outcomes are in call order, so a missing, additional or swapped answer fails as well.
  EXPECT_EQ(outcomes, expected);
  // Nothing changed, and the reads created no keys.
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\Velumo", "DSN"), "Queue");
  // The refused write must not have left an empty key behind either.
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\Velumo\\Handsets\\2", "PIN"), "<no key>");
  EXPECT_EQ(StoreValue("SOFTWARE\\Korrinth\\Velumo\\Missing", ""), "<no key>");
  // The administrator's connection still works after another client was refused.
  EXPECT_EQ(Get(admin, "", "DSN"), Ok(1, "Queue"));
}

TEST_F(BrokerTest, SecretsReachNoCallerInClear) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
  // Checks that a string is in protected form and returns its plain text. Protecting the same text
  // twice need not give the same string, so the tests compare plain texts.
  const auto plainOf = [](const std::string& stored) {
    std::string plain;
    EXPECT_TRUE(platform::crypto::IsProtected(stored)) << stored;
    EXPECT_EQ(platform::crypto::Unprotect(stored, &plain), ERROR_SUCCESS);
    return plain;
  };
  // Plain secrets as an older store holds them.
  const std::string slot = "SOFTWARE\\Korrinth\\Velumo\\Handsets\\1";
  // An ordinary value beside the secrets, to show that it is passed on unchanged.
  SetStoreValue(slot, "CommPort", "/dev/ttyS1");
  reg::testsupport::WriteAroundTheLayer(StoreFile(), slot, "PIN", "1234");
  reg::testsupport::WriteAroundTheLayer(StoreFile(), "SOFTWARE\\Korrinth\\Velumo", "Password",
                                        "queue pw");
  // Makes sure the PIN really lies in clear before the server starts; otherwise the checks below
  // would prove nothing.
  ASSERT_EQ(StoreValue(slot, "PIN"), "1234");
  StartServer();
  // The administrator's connection, held to the end.
  broker::VelumoCoreProxy admin;
  ASSERT_EQ(admin.Create(), S_OK);
  ASSERT_EQ(Get(admin, "\\Handsets\\1", "CommPort"), Ok(1, "/dev/ttyS1"));
  // "password" is asked for in lower case though it is stored as "Password": another spelling must
  // not get round the protection.
  const std::vector<Outcome> outcomes =
      RunClient({"get|\\Handsets\\1|PIN", "get||password", "get|\\Handsets\\1|CommPort"}, true);
  // Stops here on a wrong count, since the outcomes are indexed below.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].hr, S_OK);
  EXPECT_EQ(outcomes[0].exists, 1);
  EXPECT_EQ(plainOf(outcomes[0].value), "1234");
  EXPECT_EQ(plainOf(outcomes[1].value), "queue pw");
  EXPECT_EQ(outcomes[2], Ok(1, "/dev/ttyS1"));
  // The server protected what it found, in place.
  EXPECT_EQ(StoreValue(slot, "PIN"), outcomes[0].value);
  EXPECT_EQ(plainOf(StoreValue("SOFTWARE\\Korrinth\\Velumo", "Password")), "queue pw");

  // An administrator's writes go in protected; one too long for that is refused.
  EXPECT_EQ(Set(admin, "\\Handsets\\1", "PIN", "4321"), Ok(0));
  EXPECT_EQ(plainOf(StoreValue(slot, "PIN")), "4321");
  // 705 bytes is one over the limit of 704 that the message names.
  EXPECT_EQ(Set(admin, "", "Password", std::string(705, 'x')),
            Failed(E_INVALIDARG, kSet + "Could not set Password string value: Password is too "
                                        "long to be stored protected: a password or PIN may "
                                        "hold at most 704 bytes"));
  // The refused write left the earlier password in place.
  EXPECT_EQ(plainOf(StoreValue("SOFTWARE\\Korrinth\\Velumo", "Password")), "queue pw");
}

// Started from a shell, the server ended after its first client had gone.
struct StopCase {
  const char* name;
  int signal;
};
// Shows the case by name in test output instead of as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
// Both ways of stopping a program by hand must end in the same orderly exit.
const StopCase kStops[] = {{"Terminate", SIGTERM}, {"Interrupt", SIGINT}};
class StartedByHand : public BrokerTest, public testing::WithParamInterface<StopCase> {};
TEST_P(StartedByHand, RunsUntilSignalledWhateverItsClientsDo) {
  StartServer();
  {
    broker::VelumoCoreProxy first;
    broker::VelumoCoreProxy second;
    ASSERT_EQ(first.Create(), S_OK);
    ASSERT_EQ(second.Create(), S_OK);
    EXPECT_EQ(Set(first, "", "A", "1"), Ok(0));
    // One client leaves while the other is still connected; the second must not notice.
    first.Release();
    EXPECT_EQ(Get(second, "", "A"), Ok(1, "1"));
  }
  // Both proxies ended with the block, so the server has no client during this half second and
  // must stay up all the same.
  EXPECT_TRUE(ServerRunsAfter(500));
  broker::VelumoCoreProxy later;
  ASSERT_EQ(later.Create(), S_OK);
  EXPECT_EQ(Get(later, "", "A"), Ok(1, "1"));
  later.Release();
  m_server->Signal(GetParam().signal);
  // Exit code 0 means the signal was handled and the server shut down by itself.
  EXPECT_EQ(ServerExit(), 0);
  // A local server writes no event log lines.
  EXPECT_EQ(NextLogLine(200), std::nullopt);
}
INSTANTIATE_TEST_SUITE_P(Signals, StartedByHand, testing::ValuesIn(kStops),
                         [](const auto& i) { return std::string(i.param.name); });

// The bus says whom it started through DBUS_STARTER_ADDRESS; such a server ends when idle.
TEST_F(BrokerTest, StartedByTheBusItEndsWithItsLastClient) {
  ASSERT_EQ(Run({"-RegServer"}), 0);
  // Set just around the start, so that this server inherits the variables and programs started
  // later do not.
  setenv("DBUS_STARTER_ADDRESS", getenv("DBUS_SYSTEM_BUS_ADDRESS"), 1);
  setenv("DBUS_STARTER_BUS_TYPE", "system", 1);
  m_server.emplace(std::vector<std::string>{kProgram});
  unsetenv("DBUS_STARTER_ADDRESS");
  unsetenv("DBUS_STARTER_BUS_TYPE");
  ASSERT_TRUE(tools::testbus::WaitForBusName(broker::kCoreServicesBusName, kTimeoutMs));
  broker::VelumoCoreProxy first;
  broker::VelumoCoreProxy second;
  ASSERT_EQ(first.Create(), S_OK);
  ASSERT_EQ(second.Create(), S_OK);
  EXPECT_EQ(Set(first, "", "A", "1"), Ok(0));
  EXPECT_EQ(Get(second, "", "A"), Ok(1, "1"));
  // The first release must not end the server, because the second client still holds it.
  first.Release();
  EXPECT_EQ(Get(second, "", "A"), Ok(1, "1"));  // still served
  second.Release();
  // No signal was sent: the server has to end by itself.
  EXPECT_EQ(ServerExit(), 0);
}

// A registered local server that had ended was never started again: the next client got
// CO_E_SERVER_EXEC_FAILURE.
TEST_F(BrokerTest, ClientCallStartsTheRegisteredServer) {
  // A bus of this test's own, started below this VELUMO_HOME: it reads the activation files
  // there and hands this environment to the programs it starts.
  tools::testbus::PrivateBus bus;
  // Started before the registration, and its address is the one the programs and proxies below
  // use.
  bus.Start();
  const std::string activationFile =
      Dir() + "/dbus-1/system-services/com.korrinth.Velumo.CoreServices.service";
  StartServer();
  std::ifstream file(activationFile);
  std::stringstream text;
  text << file.rdbuf();
  // The whole file is compared, so an additional line such as SystemdService would fail here.
  EXPECT_EQ(text.str(), "[D-BUS Service]\nName=com.korrinth.Velumo.CoreServices\nExec='" +
                            std::filesystem::canonical(kProgram).string() +
                            "'\nUser=velumo\n");  // no unit: the bus runs the program itself
  {
    broker::VelumoCoreProxy client;
    ASSERT_EQ(client.Create(), S_OK);
    EXPECT_EQ(Set(client, "", "A", "1"), Ok(0));
  }
  // The server is stopped but stays registered, which is the state the next client has to cope
  // with.
  m_server->Signal(SIGTERM);
  ASSERT_EQ(ServerExit(), 0);

  broker::VelumoCoreProxy next;
  ASSERT_EQ(next.Create(), S_OK);
  // Create only opens the bus; this call is what makes the bus start the program. The value set
  // earlier is still there because it lives in the store, not in the server.
  EXPECT_EQ(Get(next, "", "A"), Ok(1, "1"));
  next.Release();
  // The server the bus started ends with its last client.
  EXPECT_TRUE(tools::testbus::WaitForBusNameGone(broker::kCoreServicesBusName, kTimeoutMs));

  ASSERT_EQ(Run({"-UnregServer"}), 0);
  EXPECT_FALSE(std::filesystem::exists(activationFile));
}

// Exit code 2 is ERROR_FILE_NOT_FOUND: the fresh store holds no registration to serve.
TEST_F(BrokerTest, UnregisteredProgramEndsWithFileNotFound) { EXPECT_EQ(Run({}), 2); }

struct SwitchCase {
  // Serves as the suffix of the test name, where GoogleTest does not accept the dash or slash of
  // the switch itself.
  const char* name;
  const char* argument;
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
const SwitchCase kRegServer[] = {{"Dash", "-RegServer"},
                                 {"Slash", "/RegServer"},
                                 {"LowerCase", "-regserver"},
                                 {"UpperCase", "/REGSERVER"}};
class RegServerSwitch : public BrokerTest, public testing::WithParamInterface<SwitchCase> {};
TEST_P(RegServerSwitch, RegistersTheClassAndAppIdWithoutAService) {
  ASSERT_EQ(Run({GetParam().argument}), 0);
  platform::com::LocalServerClass found;
  // Looked up by the ProgID without a version, which must lead to the same class.
  ASSERT_EQ(platform::com::LookupLocalServerClass("VelumoCoreServices.VelumoCore", found),
            ERROR_SUCCESS);
  EXPECT_EQ(found.clsid, broker::kVelumoCoreClsid);
  EXPECT_EQ(found.program, std::filesystem::canonical(kProgram).string());
  EXPECT_EQ(found.busName, "com.korrinth.Velumo.CoreServices");
  EXPECT_EQ(found.appId, kAppId);
  const std::string appIdKey = std::string("AppID\\") + kAppId;
  // The AppID key's default value holds the program name, and the key named after the program
  // leads back to the AppID.
  EXPECT_EQ(StoreValue(appIdKey, "", HKEY_CLASSES_ROOT), "VelumoCoreServices");
  EXPECT_EQ(StoreValue(appIdKey, "LocalService", HKEY_CLASSES_ROOT), "<no value>");
  EXPECT_EQ(StoreValue("AppID\\VelumoCoreServices", "AppID", HKEY_CLASSES_ROOT), kAppId);
  EXPECT_FALSE(std::filesystem::exists(Dir() + "/systemd/" + kUnit));
}
INSTANTIATE_TEST_SUITE_P(Cases, RegServerSwitch, testing::ValuesIn(kRegServer),
                         [](const auto& i) { return std::string(i.param.name); });

class BrokerServiceTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    // The directory needs the store's Dir(), so the base is set up first, and it must exist before
    // the fake manager is given it.
    std::filesystem::create_directories(Dir() + "/systemd");
    m_systemd.emplace(Dir() + "/systemd");
  }
  void TearDown() override {
    // Server first, then the manager it may still talk to, then the store. The base resets
    // m_server again, which does nothing on an empty optional.
    m_server.reset();
    m_systemd.reset();
    BrokerTest::TearDown();
  }
  std::optional<tools::testbus::FakeServiceManager> m_systemd;
};

TEST_F(BrokerServiceTest, ServiceSwitchInstallsTheUnitAndUnregServerRemovesIt) {
  ASSERT_EQ(Run({"-Service"}), 0);
  const std::string unitFile = Dir() + "/systemd/" + kUnit;
  std::ifstream file(unitFile);
  std::stringstream text;
  text << file.rdbuf();
  // Only the lines that matter are searched for, so the rest of the unit file may change freely.
  EXPECT_NE(
      text.str().find("ExecStart=\"" + std::filesystem::canonical(kProgram).string() + "\"\n"),
      std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("Description=Velumo Core Services\n"), std::string::npos);
  EXPECT_TRUE(m_systemd->IsEnabled(kUnit));
  std::ifstream activation(Dir() +
                           "/dbus-1/system-services/com.korrinth.Velumo.CoreServices.service");
  std::stringstream activationText;
  activationText << activation.rdbuf();
  // With this line the bus asks systemd to start the unit instead of running the program itself.
  EXPECT_NE(activationText.str().find("\nSystemdService=velumo-coreservices.service\n"),
            std::string::npos)
      << activationText.str();
  const std::string appIdKey = std::string("AppID\\") + kAppId;
  EXPECT_EQ(StoreValue(appIdKey, "LocalService", HKEY_CLASSES_ROOT), "Velumo Core Services");
  EXPECT_EQ(StoreValue(appIdKey, "ServiceParameters", HKEY_CLASSES_ROOT), "-Service");

  // Registering again first removes the old service.
  ASSERT_EQ(Run({"/service"}), 0);
  std::vector<std::string> calls = m_systemd->Calls();
  auto disable = std::find(calls.begin(), calls.end(), std::string("DisableUnitFiles ") + kUnit);
  ASSERT_NE(disable, calls.end());
  // Searches from the disable call onwards: the enable of the first installation comes before it
  // and must not count.
  EXPECT_NE(std::find(disable, calls.end(), "EnableUnitFiles " + unitFile), calls.end());
  EXPECT_TRUE(m_systemd->IsEnabled(kUnit));

  ASSERT_EQ(Run({"-UnregServer"}), 0);
  EXPECT_FALSE(std::filesystem::exists(unitFile));
  EXPECT_FALSE(m_systemd->IsEnabled(kUnit));
  platform::com::LocalServerClass found;
  // Unregistering removes the class too, not just the unit, so the program then ends with 2 as if
  // it had never been registered.
  EXPECT_EQ(platform::com::LookupLocalServerClass(broker::kVelumoCoreClsid, found),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(StoreValue(appIdKey, "", HKEY_CLASSES_ROOT), "<no key>");
  EXPECT_EQ(Run({}), 2);
}

TEST_F(BrokerServiceTest, RunsAsTheServiceUntilStopped) {
  // Makes the fake manager report this unit for whatever process asks, so the server takes itself
  // for the service. It has to be set before the start.
  m_systemd->SetUnitOfEveryProcess(kUnit);
  StartServer("-Service");
  const std::string started = NextLogLine().value_or("");
  EXPECT_NE(started.find(" VelumoCoreServices "), std::string::npos) << started;
  // Compares the end of the line only, because what precedes the message varies from run to run.
  EXPECT_EQ(started.substr(started.size() - std::string(" Service started").size()),
            " Service started")
      << started;
  {
    broker::VelumoCoreProxy client;
    ASSERT_EQ(client.Create(), S_OK);
    EXPECT_EQ(Get(client, "", "DSN"), Ok(0));
  }
  // A service outlives its clients; the service manager's stop ends it.
  EXPECT_TRUE(ServerRunsAfter(200));
  // The same signal ends a local server, but a service also logs its stop, as checked below.
  m_server->Signal(SIGTERM);
  EXPECT_EQ(ServerExit(), 0);
  std::optional<std::string> stopped = NextLogLine();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->substr(stopped->size() - std::string(" Service stopped").size()),
            " Service stopped");
}

TEST_F(BrokerServiceTest, StartedFromAConsoleItRunsAsALocalServer) {
  StartServer("-Service");  // registered as a service, but not started by systemd
  {
    broker::VelumoCoreProxy client;
    ASSERT_EQ(client.Create(), S_OK);
    EXPECT_EQ(Get(client, "", "DSN"), Ok(0));
  }
  EXPECT_TRUE(ServerRunsAfter(200));
  // Without a unit reported for the process it behaves as a local server: it stops on Ctrl+C's
  // signal and logs nothing.
  m_server->Signal(SIGINT);
  EXPECT_EQ(ServerExit(), 0);
  EXPECT_EQ(NextLogLine(200), std::nullopt);
}

TEST_F(BrokerTest, ServiceSwitchWithoutSystemdFailsClearly) {
  // This fixture starts no fake service manager, so the switch finds none on the bus. Standard
  // error is captured as well, since the exact message is compared.
  SpawnOptions options;
  options.captureOutput = true;
  options.withStandardError = true;
  ChildProcess child({kProgram, "-Service"}, options);
  const std::string output = child.ReadOutput();
  int code = -1;
  ASSERT_TRUE(child.WaitForExit(kTimeoutMs, code));
  // Exit code 1 tells a failed installation from the 2 of a program that is not registered.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output,
            "Velumo Core Services: Couldn't open service manager (The service manager (systemd) "
            "cannot be reached: no org.freedesktop.systemd1 on the system bus)\n");
  // The classes are registered all the same; only the service is missing.
  platform::com::LocalServerClass found;
  EXPECT_EQ(platform::com::LookupLocalServerClass(broker::kVelumoCoreClsid, found), ERROR_SUCCESS);
}

}  // namespace
