// The bus layer against a private dbus-daemon: a server on a loop thread, clients in this
// thread on connections of their own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>

#include "dbus/com.korrinth.Velumo.Test.Echo.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ExportedObject.h"
#include "platform/ipc/Proxy.h"
#include "tools/testbus/LoopThread.h"
#include "tools/testing/ProgressWait.h"

namespace platform::ipc {
namespace {

constexpr const char* kName = "com.korrinth.Velumo.Test";
constexpr const char* kPath = "/com/korrinth/Velumo/Test";
constexpr const char* kInterface = "com.korrinth.Velumo.Test.Echo";

std::atomic<int> g_liveObjects{0};

class EchoObject : public ServedObject {
 public:
  EchoObject() { ++g_liveObjects; }
  ~EchoObject() override { --g_liveObjects; }
  MethodReply Invoke(const CallContext& caller, const std::string& method,
                     const Args& in) override {
    if (method == "Echo") return MethodReply::Success(in);
    if (method == "Fail")
      return MethodReply::Failure(std::get<int32_t>(in[0]), std::get<std::string>(in[1]));
    if (method == "WhoAmI") return MethodReply::Success({caller.uid, caller.sender});
    if (method == "BadReply") return MethodReply::Success({std::string("not a number")});
    return MethodReply::Failure(E_NOTIMPL, method);
  }
  Status GetProperty(const CallContext&, const std::string& name, Value& value) override {
    if (name != "Version") return ServedObject::GetProperty({}, name, value);
    value = std::string("1.0");
    return Status{};
  }
};

// Serves no property: the base's refusal.
class EchoObjectWithoutVersion : public EchoObject {
 public:
  Status GetProperty(const CallContext& caller, const std::string& name, Value& value) override {
    return ServedObject::GetProperty(caller, name, value);
  }
};

std::shared_ptr<const Contract> EchoContract() {
  std::shared_ptr<const Contract> contract;
  Status status = Contract::Parse(kEchoContractXml, kInterface, contract);
  EXPECT_TRUE(status.Ok()) << status.description;
  return contract;
}

std::shared_ptr<Connection> Open() {
  std::shared_ptr<Connection> connection;
  Status status = Connection::OpenSystemBus(connection);
  EXPECT_TRUE(status.Ok()) << status.description;
  return connection;
}

// A server with an object per client, counting clients as a module's lock count does.
class IpcTest : public testing::Test {
 protected:
  void SetUp() override {
    m_loop.Run([this] {
      m_serverConnection = Open();
      ASSERT_TRUE(m_serverConnection);
      ASSERT_TRUE(m_serverConnection->RequestName(kName).Ok());
      m_object = std::make_unique<ExportedObject>(
          m_serverConnection, kPath, EchoContract(),
          [](const CallContext&) { return std::make_shared<EchoObject>(); },
          ExportedObject::ClientHooks{[this] { ++m_added; }, [this] { ++m_gone; }});
      ASSERT_TRUE(m_object->Register().Ok());
    });
  }
  void TearDown() override {
    m_loop.Run([this] {
      m_object.reset();
      m_serverConnection.reset();
    });
  }
  Proxy MakeProxy(std::shared_ptr<Connection> connection = Open()) {
    return Proxy(std::move(connection), kName, kPath, EchoContract());
  }
  // The object holds calls from now on (refusing them with "ending"); a call made on a thread
  // of its own is held. `answered` gives its answer.
  void HoldACall(std::future<Status>& answered) {
    std::promise<void> heldOne;
    m_loop.Run([&] {
      m_object->HoldCalls(Status::Failure(CO_E_SERVER_STOPPING, "ending"),
                          [&] { heldOne.set_value(); });
    });
    answered = std::async(std::launch::async, [this] {
      Args out;
      return MakeProxy().Call("WhoAmI", {}, out);
    });
    // The call's own time-out (25 s) bounds the wait when it is not held.
    const auto held = heldOne.get_future();
    ASSERT_TRUE(tools::testing::WaitForProgress([&] { return tools::testing::IsReady(held); }))
        << "the call was not held: " << answered.get().description;
    // Calls held later tell no one: the promise ends here.
    m_loop.Run([&] { m_object->HoldCalls(Status::Failure(CO_E_SERVER_STOPPING, "ending")); });
  }
  // Waits until the server's loop has handled what the bus told it so far.
  size_t ClientCount() {
    size_t count = 0;
    m_loop.Run([&] { count = m_object->ClientCount(); });
    return count;
  }

  tools::testbus::LoopThread m_loop;
  std::shared_ptr<Connection> m_serverConnection;
  std::unique_ptr<ExportedObject> m_object;
  std::atomic<int> m_added{0};
  std::atomic<int> m_gone{0};
};

TEST_F(IpcTest, EveryTypeCrossesUnchanged) {
  const Args in = {
      true,
      uint8_t{200},
      int16_t{-300},
      uint16_t{60000},
      int32_t{-70000},
      uint32_t{4000000000u},
      int64_t{-5000000000},
      uint64_t{10000000000u},
      2.5,
      std::string("Grüße \"quoted\"\nline"),
      ObjectPath{"/a/b"},
      StringList({"x", "", "z"}),
      List{List{std::string("one"), int32_t{1}}, List{std::string("two"), int32_t{2}}}};
  Args out;
  Status status = MakeProxy().Call("Echo", in, out);
  ASSERT_TRUE(status.Ok()) << status.description;
  EXPECT_EQ(out, in);
}

struct FailureCase {
  const char* name;
  HRESULT hr;
  const char* description;
};
const FailureCase kFailures[] = {
    {"AccessDenied", E_ACCESSDENIED, "COM Exception raised\nFunction: X\nDescription: denied"},
    {"InvalidArg", E_INVALIDARG, "bad path"},
    {"Win32MoreData", HRESULT_FROM_WIN32(ERROR_MORE_DATA), "Could not open Name string value"},
    {"EmptyText", E_FAIL, ""},
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
class IpcFailures : public IpcTest, public testing::WithParamInterface<FailureCase> {};
TEST_P(IpcFailures, CarryHResultAndDescription) {
  Args out;
  Status status =
      MakeProxy().Call("Fail", {GetParam().hr, std::string(GetParam().description)}, out);
  EXPECT_EQ(status.hr, GetParam().hr);
  EXPECT_EQ(status.description, GetParam().description);
}
INSTANTIATE_TEST_SUITE_P(Codes, IpcFailures, testing::ValuesIn(kFailures),
                         [](const auto& i) { return std::string(i.param.name); });

// Handed-over arguments are let go, and given back only when the server was ending and took
// nothing, so that a caller can post them to the next one.
TEST_F(IpcTest, HandedOverArgumentsComeBackOnlyFromAnEndingServer) {
  const struct {
    HRESULT hr;
    bool givenBack;
  } cases[] = {{CO_E_SERVER_STOPPING, true}, {E_FAIL, false}, {RPC_E_DISCONNECTED, false}};
  for (const auto& c : cases) {
    const Args sent = {c.hr, std::string(100000, 'x')};
    Args in = sent;
    Args out;
    EXPECT_EQ(MakeProxy().Call("Fail", std::move(in), out).hr, c.hr);
    EXPECT_EQ(in, c.givenBack ? sent : Args{}) << std::hex << c.hr;
  }
}

TEST_F(IpcTest, CallsThatBreakTheContractAreRefusedBeforeSending) {
  Proxy proxy = MakeProxy();
  Args out;
  Status wrongType = proxy.Call("Fail", {std::string("E_FAIL"), std::string("x")}, out);
  EXPECT_EQ(wrongType.hr, E_INVALIDARG);
  EXPECT_EQ(wrongType.description, "Fail: argument 1 of (is): expected int32, got string");
  EXPECT_EQ(proxy.Call("Fail", {E_FAIL}, out).hr, E_INVALIDARG);
  EXPECT_EQ(proxy.Call("NoSuchMethod", {}, out).hr, E_INVALIDARG);
  EXPECT_EQ(proxy.Call("Fail", {E_FAIL, std::string("\xff\xfe")}, out).hr, E_INVALIDARG);
  EXPECT_EQ(m_added, 0);  // nothing reached the server
}

TEST_F(IpcTest, ServerReplyOutsideTheContractIsAnError) {
  Args out;
  Status status = MakeProxy().Call("BadReply", {}, out);
  EXPECT_EQ(status.hr, E_UNEXPECTED);
  EXPECT_NE(status.description.find("does not fit the contract"), std::string::npos)
      << status.description;
}

TEST_F(IpcTest, ServerLearnsCallerFromTheBus) {
  std::shared_ptr<Connection> connection = Open();
  Args out;
  ASSERT_TRUE(MakeProxy(connection).Call("WhoAmI", {}, out).Ok());
  EXPECT_EQ(out, (Args{static_cast<uint32_t>(geteuid()), connection->UniqueName()}));
}

TEST_F(IpcTest, EachClientHasItsObjectUntilItsConnectionCloses) {
  std::shared_ptr<Connection> first = Open();
  std::shared_ptr<Connection> second = Open();
  Args out;
  ASSERT_TRUE(MakeProxy(first).Call("WhoAmI", {}, out).Ok());
  ASSERT_TRUE(MakeProxy(first).Call("WhoAmI", {}, out).Ok());
  ASSERT_TRUE(MakeProxy(second).Call("WhoAmI", {}, out).Ok());
  EXPECT_EQ(ClientCount(), 2u);
  EXPECT_EQ(m_added, 2);
  EXPECT_EQ(g_liveObjects, 2);

  first->Close();
  // The bus reports the closed connection asynchronously; wait for the server to hear it.
  ASSERT_TRUE(tools::testing::WaitForProgress([&] { return ClientCount() == 1u; }));
  EXPECT_EQ(m_gone, 1);
  EXPECT_EQ(g_liveObjects, 1);
}

TEST_F(IpcTest, PropertiesAreReadThroughTheContract) {
  Value value;
  Status status = MakeProxy().GetProperty("Version", value);
  ASSERT_TRUE(status.Ok()) << status.description;
  EXPECT_EQ(value, Value(std::string("1.0")));
}

// A property's failure carries its HRESULT and text as a method's does (it came as E_FAIL and
// "GDBus.Error:com.korrinth.Velumo.Error.NotImplemented: ...").
TEST_F(IpcTest, APropertyThatFailsCarriesHResultAndDescription) {
  m_loop.Run([&] {
    m_object = std::make_unique<ExportedObject>(
        m_serverConnection, kPath, EchoContract(),
        [](const CallContext&) { return std::make_shared<EchoObjectWithoutVersion>(); });
    ASSERT_TRUE(m_object->Register().Ok());
  });
  Value value;
  const Status status = MakeProxy().GetProperty("Version", value);
  EXPECT_EQ(status.hr, E_NOTIMPL);
  EXPECT_EQ(status.description, "Property Version is not served");
}

// An ending program holds the calls that reach it and refuses them once it lets them go: no
// object sees them, no call stays unanswered, and one that comes later is refused at once.
TEST_F(IpcTest, HeldCallsAreRefusedWhenLetGoAndNoObjectSeesThem) {
  std::future<Status> answered;
  ASSERT_NO_FATAL_FAILURE(HoldACall(answered));
  size_t held = 0;
  m_loop.Run([&] { held = m_object->HeldCallCount(); });
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // A property read cannot wait: it is refused at once.
  Value value;
  const Status property = MakeProxy().GetProperty("Version", value);
  EXPECT_EQ(property.hr, CO_E_SERVER_STOPPING);
  EXPECT_EQ(property.description, "ending");

  m_loop.Run([&] { m_object->RefuseHeldCalls(); });
  const Status refused = answered.get();
  EXPECT_EQ(refused.hr, CO_E_SERVER_STOPPING);
  EXPECT_EQ(refused.description, "ending");
  Args out;
  const Status later = MakeProxy().Call("WhoAmI", {}, out);
  EXPECT_EQ(later.hr, CO_E_SERVER_STOPPING);
  EXPECT_EQ(later.description, "ending");
  EXPECT_EQ(m_added, 0);
  EXPECT_EQ(g_liveObjects, 0);
}

// An object revoked while it holds calls answers them first.
TEST_F(IpcTest, CallsHeldWhenTheObjectIsRevokedAreRefused) {
  std::future<Status> answered;
  ASSERT_NO_FATAL_FAILURE(HoldACall(answered));
  m_loop.Run([&] { m_object.reset(); });
  EXPECT_EQ(answered.get().hr, CO_E_SERVER_STOPPING);
}

TEST_F(IpcTest, NameHasOneOwner) {
  std::shared_ptr<Connection> other = Open();
  Status status = other->RequestName(kName);
  EXPECT_EQ(status.hr, HRESULT_FROM_WIN32(kErrorAlreadyExists));
  EXPECT_EQ(status.description,
            "The bus name com.korrinth.Velumo.Test is owned by another program");
}

TEST(IpcNoServer, CallToAnAbsentServerFailsAsServerUnavailable) {
  Proxy proxy(Open(), "com.korrinth.Velumo.Absent", kPath, EchoContract());
  Args out;
  EXPECT_EQ(proxy.Call("WhoAmI", {}, out).hr, CO_E_SERVER_EXEC_FAILURE);
}

TEST(IpcNoServer, NoBusIsReportedAsDisconnected) {
  const std::string saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velumo-bus", 1);
  std::shared_ptr<Connection> connection;
  Status status = Connection::OpenSystemBus(connection);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_EQ(status.hr, RPC_E_DISCONNECTED);
  EXPECT_EQ(status.description.rfind("Could not connect to the system bus at "
                                     "unix:path=/nonexistent/velumo-bus: ",
                                     0),
            0u)
      << status.description;
  EXPECT_FALSE(connection);
}

// Runs dbus-send as nobody to ask the bus for a name; true when the bus granted it.
bool NobodyMayOwn(const char* name) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string arg = std::string("string:") + name;
    execlp("dbus-send", "dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
           "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName", arg.c_str(), "uint32:4",
           static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(IpcPolicy, OnlyTheServiceUserAndRootOwnTheServiceNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  EXPECT_FALSE(NobodyMayOwn("com.korrinth.Velumo.CoreServices"));
  EXPECT_FALSE(NobodyMayOwn("com.korrinth.Velumo.Server"));
  std::shared_ptr<Connection> root = Open();
  EXPECT_TRUE(root->RequestName("com.korrinth.Velumo.CoreServices").Ok());
}

}  // namespace
}  // namespace platform::ipc
