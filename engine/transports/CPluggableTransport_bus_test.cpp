// A slot on a transport plug-in, through the real engine: velumo-testserver on a private bus
// with the test plug-in module installed and registered below its VELUMO_HOME.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "engine/client/SMSEngineProxy.h"
#include "plugins/common/PluginLoader.h"
#include "plugins/testplugin/TestPluginInfo.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::SMSEngineProxy;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;
namespace tp = plugins::testplugin;

// Gives each test its own server and proxy. SetUp puts handset 1 on the test plug-in but starts
// nothing: a test first writes its further settings and then calls StartServer. The helpers ask
// the server through the proxy, while Sends reads what the plug-in itself logged for a handset.
class PluginSlot : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "module trust needs root-owned files: run as root";
    ASSERT_EQ(plugins::RegisterPluginModule(tp::InstallModule()), S_OK);
    // Built-in kinds would get five attempts; plug-ins get two whatever this says.
    TestServer::SetRootValue("MaxSendRetries", "5");
    UsePlugin(1, tp::kTransportName);
  }

  static void UsePlugin(int32_t handset, const std::string& transport) {
    TestServer::SetSlotValue(handset, "Transport", transport);
    TestServer::SetSlotValue(handset, "Enabled", "1");
    TestServer::SetSlotValue(handset, "Outgoing", "1");
  }

  void StartServer() {
    m_server.Start();
    ASSERT_TRUE(SMSEngineProxy::Open(m_proxy).Ok());
  }

  // The helpers that return a value use EXPECT, because gtest's ASSERT macros work only in
  // functions returning void.
  EnumJobStatus SendStatus(int32_t id) {
    EnumJobStatus status = jsPending;
    EXPECT_TRUE(m_proxy->GetSendStatus(id, status).Ok());
    return status;
  }
  EnumJobStatus FinalStatus(int32_t id) {
    EnumJobStatus status = jsPending;
    // Should the wait give up, the last status read, jsPending, is returned and fails the caller's
    // comparison.
    WaitUntil([&] { return (status = SendStatus(id)) != jsPending; });
    return status;
  }
  std::string HandsetText(int32_t handset) {
    std::string text;
    EXPECT_TRUE(m_proxy->GetHandsetStatusMessage(handset, text).Ok());
    return text;
  }
  EnumHandsetStatus HandsetStatus(int32_t handset) {
    EnumHandsetStatus status = hsDisconnected;
    EXPECT_TRUE(m_proxy->GetHandsetStatus(handset, status).Ok());
    return status;
  }
  int32_t Send(const std::string& phone, const std::string& text, int32_t handset = 1) {
    int32_t id = 0;
    EXPECT_TRUE(m_proxy->SendMessage(phone, text, mtTextMessage, handset, id).Ok());
    return id;
  }
  static size_t Sends(int32_t handset, const std::string& outcome = "") {
    auto events = tp::ReadEvents(handset);
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [&](const std::string& e) {
          // The outcome is the last tab-separated field of a send event. Matching it with its
          // leading tab compares the whole field, and an empty outcome counts every send.
          return e.rfind("send\t", 0) == 0 && (outcome.empty() || e.ends_with("\t" + outcome));
        }));
  }

  // Declared before the proxy, so that the proxy is destroyed first, while the server object still
  // exists.
  TestServer m_server;
  std::unique_ptr<SMSEngineProxy> m_proxy;
};

TEST_F(PluginSlot, WaitsUnconnectedThenConnectsSendsAndDisconnectsForAJob) {
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return HandsetText(1) == "Waiting"; })) << HandsetText(1);
  EXPECT_TRUE(tp::ReadEvents(1).empty());
  // Starting at -1 shows that the zeros expected below were really written by the call.
  int32_t available = -1;
  int32_t percent = -1;
  ASSERT_TRUE(m_proxy->GetHandsetSignalStrengthInformation(1, available, percent).Ok());
  EXPECT_EQ(available, 0);
  EXPECT_EQ(percent, 0);

  const int32_t id = Send("+44 7700 900123", "Hello plug-in");
  EXPECT_EQ(FinalStatus(id), jsSent);
  // The job's status may turn final before the disconnect is logged, so the third event is waited
  // for.
  ASSERT_TRUE(WaitUntil([] { return tp::ReadEvents(1).size() == 3; }));
  const auto events = tp::ReadEvents(1);
  EXPECT_EQ(events[0], "connect");
  // After the job id come the message type, the number without its plus sign and spaces, the text,
  // the coding scheme 0, an empty user data header and the outcome.
  EXPECT_EQ(events[1],
            "send\t" + std::to_string(id) + "\t1\t447700900123\tHello plug-in\t0\t\taccept");
  EXPECT_EQ(events[2], "disconnect");
}

TEST_F(PluginSlot, ARejectedMessageIsTriedTwiceAndEndsAsInvalidNumber) {
  TestServer::SetSlotValue(1, "TestPluginSend", "reject");
  StartServer();
  const int32_t id = Send("447700900123", "refused");
  EXPECT_EQ(FinalStatus(id), jsErrNumberInvalid);
  // Two sends despite the configured 5, since CreateTransport clears usesConfiguredRetries for a
  // plug-in type.
  EXPECT_EQ(Sends(1), 2u);
}

TEST_F(PluginSlot, AFailureBeforeTheFarEndIsNotCountedAndTriedAgain) {
  TestServer::SetSlotValue(1, "TestPluginSend", "fail");
  StartServer();
  const int32_t id = Send("447700900123", "unlucky");
  // A plug-in's job ends after two counted attempts, so a job still pending after a third failed
  // send shows that these failures were not counted.
  ASSERT_TRUE(WaitUntil([] { return Sends(1, "fail") >= 3; }));
  EXPECT_EQ(SendStatus(id), jsPending);
  EXPECT_EQ(HandsetStatus(1), hsDeviceFailure);
  EXPECT_EQ(HandsetText(1), "Send failed") << "the plug-in's short error text";

  // Uncounted failures left the count at 0: still two rejections to the final status.
  TestServer::SetSlotValue(1, "TestPluginSend", "reject");
  EXPECT_EQ(FinalStatus(id), jsErrNumberInvalid);
  // Only rejections are counted here, as the log still holds the earlier "fail" sends.
  EXPECT_EQ(Sends(1, "reject"), 2u);
}

// The slots fail at different points. For slot 2 the missing ProgID throws out of Attach; for slot
// 3 Attach returns without a plug-in and the first call on the host throws. Both must show the
// same status and text. Slot 4 gets as far as connecting.
TEST_F(PluginSlot, SlotsWhosePlugInCannotBeCreatedFailAndTheOthersWork) {
  UsePlugin(2, "No Such Transport");  // no ProgID value
  TestServer::SetRootValue("Transports\\Ghost\\ProgID", "Korrinth.GhostTransport");
  UsePlugin(3, "Ghost");                   // a ProgID of no registered class
  UsePlugin(4, tp::kSilentTransportName);  // never identified: Connect fails
  StartServer();
  for (int32_t handset : {2, 3}) {
    ASSERT_TRUE(WaitUntil([&] { return HandsetStatus(handset) == hsSystemFailure; })) << handset;
    std::string text;
    ASSERT_TRUE(m_proxy->GetHandsetErrorMessage(handset, text).Ok());
    EXPECT_EQ(text, "Cannot create transport");
  }

  // The job gives slot 4 a reason to connect, which is where it fails.
  const int32_t silent = Send("447700900123", "to the silent one", 4);
  ASSERT_TRUE(WaitUntil([&] { return HandsetStatus(4) == hsDeviceFailure; }));
  EXPECT_EQ(HandsetText(4), "Initialisation Error");
  EXPECT_EQ(SendStatus(silent), jsPending) << "a failed connect counts no attempt";
  // No send event means the failure came before the plug-in's SendMessage.
  EXPECT_EQ(Sends(4), 0u);

  // Goes to handset 1, the default of Send, which must still work beside the three failed slots.
  EXPECT_EQ(FinalStatus(Send("447700900123", "still works")), jsSent);
}

}  // namespace
