// The incoming-message script in VelumoServer on the simulated modem: a URL script's
// SendMessage actions go out through the client library to the modem, a script that did not
// run leaves the message stored, and a bad answer never runs the script twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/client/SMSEngineProxy.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "platform/service/UnitFile.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/FakeServiceManager.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::SMSEngineProxy;
using tools::modemsim::Modem;
using tools::modemsim::PtyModem;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

// Names both the unit file that StartServer writes and the unit whose state is set on the fake
// service manager, so the two uses must agree.
constexpr const char* kUnit = "velumo-server.service";

// A loopback web server answering every request with one reply; it records the request lines.
class ScriptSite {
 public:
  explicit ScriptSite(std::string status, std::string body)
      : m_server([this, status, body](testpeers::PeerConnection& c) {
          const std::string request = c.ReadHttpRequest();
          {
            std::lock_guard<std::mutex> hold(m_lock);
            m_requests.push_back(request.substr(0, request.find("\r\n")));
          }
          // Content-Length is taken from the body itself, so a test can change the body without
          // touching the headers.
          c.Write("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
        }) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/sms"; }
  // Returns a copy made under the lock, because the handler may add a request while a test is
  // looking at the list.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_requests;
  // Declared last: the lock and the list exist before the handler can run, and the server is
  // destroyed before them.
  testpeers::LoopbackServer m_server;
};

class ScriptServer : public testing::Test {
 protected:
  void SetUp() override {
    // All eight slots get the modem transport, but only slot 1 is enabled here and tied to the
    // simulator's device.
    for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Outgoing", "1");
    TestServer::SetSlotValue(1, "Incoming", "1");
    TestServer::SetSlotValue(1, "CommPort", m_sim.DevicePath());
    m_systemd = std::make_unique<tools::testbus::FakeServiceManager>(m_unitDir);
  }
  void TearDown() override {
    // A test that failed before the process was started has nothing to stop.
    if (!m_process) return;
    m_systemd->SetActiveState(kUnit, "inactive");
    m_process->Signal(SIGTERM);
    int code = -1;
    EXPECT_TRUE(m_process->WaitForExit(30000, code));
    // Every test that started the server also checks that SIGTERM ends it within 30 seconds with
    // exit code 0.
    EXPECT_EQ(code, 0);
  }
  void StartServer(const std::string& script) {
    // The script settings are written before the process is created, so the server starts with
    // them.
    TestServer::SetRootValue("UseIncomingSMSScript", "1");
    TestServer::SetRootValue("IncomingSMSScript", script);
    // Set in the test's own environment before the programs below are started, so that they can
    // inherit it.
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_REGCLIENT_PATH, "-RegServer"}), 0);
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
    // The client library reaches the engine only while its unit runs.
    std::filesystem::create_directories(m_unitDir);
    std::ofstream(m_unitDir + "/" + kUnit) << "[Service]\nExecStart=/bin/true\n";
    m_process = std::make_unique<tools::testbus::ChildProcess>(
        std::vector<std::string>{VELUMO_SERVER_PATH});
    // Polls in two stages: m_proxy stays empty until Open succeeds, then is kept and asked for the
    // status of handset 1. Messages are delivered only after this, when the modem is known to be
    // connected.
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (!m_proxy && !SMSEngineProxy::Open(m_proxy).Ok()) return false;
          EnumHandsetStatus status = hsDisconnected;
          return m_proxy->GetHandsetStatus(1, status).Ok() && status == hsConnected;
        },
        std::chrono::seconds(30)));
    m_systemd->SetActiveState(kUnit, "active");
  }
  // Counts the "ME" store, the one the tests deliver into, so 0 after a delivery means that the
  // server deleted the message.
  size_t StoredOnModem() {
    size_t count = 0;
    m_sim.With([&](Modem& m) { count = m.Messages("ME").size(); });
    return count;
  }
  // Reads until a call fails or gives an empty phone number, which stands for no further message.
  // This relies on GetMessage moving on with each call.
  std::vector<SMSEngineProxy::ReceivedMessage> Mailbox() {
    std::vector<SMSEngineProxy::ReceivedMessage> all;
    SMSEngineProxy::ReceivedMessage message;
    while (m_proxy->GetMessage(0, message).Ok() && !message.phoneNumber.empty()) {
      all.push_back(message);
    }
    return all;
  }

  // Members are destroyed in reverse order, so the proxy and the process go before the simulated
  // modem, and m_home goes last.
  TestServer m_home;
  PtyModem m_sim;
  std::string m_unitDir = platform::service::DefaultUnitDir();
  std::unique_ptr<tools::testbus::FakeServiceManager> m_systemd;
  std::unique_ptr<tools::testbus::ChildProcess> m_process;
  std::unique_ptr<SMSEngineProxy> m_proxy;
};

TEST_F(ScriptServer, TwoSendMessageActionsReachTheModemAndTheMessageIsTaken) {
  // The first action names no handset and so is sent with 0; the second asks for handset 1. The
  // Ping element between them must not stop the second one.
  ScriptSite site("200 OK",
                  "<?xml version=\"1.0\"?>\n<Velumo><Actions>"
                  "<SendMessage><To>447700900555</To><Text>Thanks, got it</Text></SendMessage>"
                  "<Ping/>"
                  "<SendMessage><Handset>1</Handset><To>447700900666</To><Text>Copy: hi &amp; bye"
                  "</Text></SendMessage></Actions></Velumo>");
  StartServer(site.Url());
  m_sim.With([](Modem& m) { m.DeliverText("ME", "+447700900123", "hi & bye"); });

  ASSERT_TRUE(WaitUntil([&] { return m_sim.Submissions().size() >= 2; }, std::chrono::seconds(30)))
      << m_sim.Transcript().substr(0, 6000);
  // Keyed by number, so the comparison does not depend on the order in which the two messages
  // reach the modem.
  std::map<std::string, std::string> sent;
  for (const auto& submission : m_sim.Submissions()) {
    const auto s = gsm::testing::ReadSubmit(submission.pduHex);
    sent[s.number] = GSMAlphabetToText(s.text);
  }
  EXPECT_EQ(sent, (std::map<std::string, std::string>{{"447700900555", "Thanks, got it"},
                                                      {"447700900666", "Copy: hi & bye"}}));
  ASSERT_EQ(site.Requests().size(), 1u);
  // The number was delivered with a plus sign but reaches the script without it. The ampersand in
  // the text becomes %26, so it cannot be mistaken for a separator between parameters.
  EXPECT_EQ(site.Requests()[0],
            "GET /sms?Handset=1&Message=hi%20%26%20bye&PhoneNumber=447700900123 HTTP/1.1");
  // The script took the message: deleted from the device, never stored.
  EXPECT_TRUE(WaitUntil([&] { return StoredOnModem() == 0; }));
  EXPECT_TRUE(Mailbox().empty());
}

TEST_F(ScriptServer, AScriptThatDidNotRunLeavesTheMessageStored) {
  // The body holds a complete action on purpose: with a 404 status it must be ignored, which the
  // empty list of submissions confirms below.
  ScriptSite site("404 Not Found",
                  "<Velumo><Actions><SendMessage><To>1</To><Text>x</Text></SendMessage>"
                  "</Actions></Velumo>");
  StartServer(site.Url());
  m_sim.With([](Modem& m) { m.DeliverText("ME", "+447700900123", "keep me"); });
  std::vector<SMSEngineProxy::ReceivedMessage> received;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Collected across polls, so a message is kept even if a later call of Mailbox does not
        // return it again.
        for (auto& m : Mailbox()) received.push_back(m);
        return !received.empty();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(received[0].message, "keep me");
  EXPECT_EQ(site.Requests().size(), 1u);
  EXPECT_TRUE(m_sim.Submissions().empty());
}

TEST_F(ScriptServer, AMalformedAnswerTakesTheMessageWithoutRunningTheScriptAgain) {
  // The closing tag of SendMessage is missing, so the parse fails. The status is still 200, so the
  // script counts as having run.
  ScriptSite site("200 OK", "<Velumo><Actions><SendMessage><To>1</To></Actions>");
  StartServer(site.Url());
  m_sim.With([](Modem& m) { m.DeliverText("ME", "+447700900123", "once"); });
  // Both conditions are needed: the request alone would not show that the message was also removed
  // from the modem.
  ASSERT_TRUE(WaitUntil([&] { return !site.Requests().empty() && StoredOnModem() == 0; },
                        std::chrono::seconds(30)));
  // Later passes find nothing to hand to the script.
  m_sim.With([](Modem& m) { m.DeliverText("ME", "+447700900124", "second"); });
  ASSERT_TRUE(WaitUntil([&] { return site.Requests().size() >= 2 && StoredOnModem() == 0; },
                        std::chrono::seconds(30)));
  const auto requests = site.Requests();
  // A second run for the first message would show up here as a third request.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("Message=once"), std::string::npos);
  EXPECT_NE(requests[1].find("Message=second"), std::string::npos);
  EXPECT_TRUE(Mailbox().empty());
  EXPECT_TRUE(m_sim.Submissions().empty());
}

}  // namespace
