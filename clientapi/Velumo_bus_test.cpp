// The public objects in engine mode on a private bus, with a stand-in for systemd: the errors
// as the application sees them (method context and text), the listener's throttled reports,
// and text, Unicode and data messages arriving at the simulated modem as their PDUs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "clientapi/TestHooks.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/service/UnitFile.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/FakeServiceManager.h"
#include "tools/testtransport/TestServer.h"
#include "velumo/Velumo.h"
#include "velumo/VelumoListener.h"

namespace {

using tools::testbus::ChildProcess;
using tools::testbus::RunProgram;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;
using namespace velumo;

constexpr const char* kUnit = "velumo-server.service";

// Returns the description of the ComError a call raised, or "" when it raised none, so a
// comparison with an expected text also fails if the call succeeds. Other exception types pass
// through to the test framework.
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::com::ComError& e) {
    return e.Description();
  }
  return "";
}

// Builds the full text an application sees, with the method context that ComMethod adds in front
// of the bare description.
std::string ComText(const char* function, const char* description) {
  return std::string("COM Exception raised\nFunction: ") + function +
         "\nDescription: " + description;
}

// Counts messages only; the throttling test uses it to show that failing ticks deliver nothing.
struct CountingSink : IVelumoListenerEvents {
  int messages = 0;
  void OnMessageReceived(std::shared_ptr<SMSMessage>) override { ++messages; }
  void OnNotificationReceived(std::shared_ptr<SMSNotification>) override {}
};

class PublicEngineMode : public testing::Test {
 protected:
  void SetUp() override {
    TestServer::SetRootValue("DSN", "VelumoQueue");
    // The second value is the 300 ms floor that GetMessage(0) is measured against below. Both
    // settings must be made before a client or listener is constructed, because the objects read
    // them at that point.
    detail::SetClientTimingsForTests({50, 300});
    detail::SetListenerPeriodForTests(20);
    m_systemd = std::make_unique<tools::testbus::FakeServiceManager>(m_unitDir);
  }
  void TearDown() override {
    // Only a test that called StartServer has a process to end. The server gets SIGTERM and up to
    // 30 seconds to exit; its exit code is not checked.
    if (!m_server) return;
    m_server->Signal(SIGTERM);
    int code = -1;
    m_server->WaitForExit(30000, code);
  }
  // Writes a minimal unit file. Its presence alone changes the client's error from "Could not
  // connect" to "Velumo Engine not running", which the first test relies on.
  void InstallUnit() {
    std::filesystem::create_directories(m_unitDir);
    std::ofstream(m_unitDir + "/" + kUnit) << "[Service]\nExecStart=/bin/true\n";
  }
  void StartServer() {
    // All eight slots get the modem transport, but only slot 1 is enabled, allowed to send and
    // pointed at the simulated modem.
    for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Outgoing", "1");
    TestServer::SetSlotValue(1, "CommPort", m_sim.DevicePath());
    // The variable has to be set before the programs below are started, since a child process
    // takes its environment at launch.
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    ASSERT_EQ(RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
    InstallUnit();
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{VELUMO_SERVER_PATH});
    // The unit is reported active only after the server owns its bus name, so a client that sees
    // "active" finds a server to talk to.
    ASSERT_TRUE(tools::testbus::WaitForBusName("com.korrinth.Velumo.Server", 20000));
    m_systemd->SetActiveState(kUnit, "active");
  }

  TestServer m_home;
  tools::modemsim::PtyModem m_sim;
  std::string m_unitDir = platform::service::DefaultUnitDir();
  std::unique_ptr<tools::testbus::FakeServiceManager> m_systemd;
  std::unique_ptr<ChildProcess> m_server;
};

TEST_F(PublicEngineMode, ErrorsNameTheMethodAndTheCause) {
  {
    // This client lives in its own block and is made while no unit file exists. The one below is
    // made after the unit is installed but inactive, and so meets the other error.
    Velumo client;
    EXPECT_EQ(
        Raised([&] { client.SendMessage("1", "x", 0); }),
        ComText("CVelumo::SendMessage", "Could not connect to Velumo Server on local machine"));
  }
  InstallUnit();
  m_systemd->SetActiveState(kUnit, "inactive");
  Velumo client;
  // Asking for readiness with the engine stopped answers 0 and does not raise, unlike the sends
  // that follow.
  EXPECT_EQ(client.get_ReadyToSend(), 0);
  const char* notRunning = "Cannot send non-queued message (Velumo Engine not running)";
  EXPECT_EQ(Raised([&] { client.SendMessage("1", "x", 0, "id", "name"); }),
            ComText("CVelumo::SendMessage", notRunning));
  EXPECT_EQ(Raised([&] { client.SendUnicodeMessage("1", "x", 0); }),
            ComText("CVelumo::SendUnicodeMessage", notRunning));
  EXPECT_EQ(Raised([&] { client.SendDataMessage("1", 4, "01", "", 0); }),
            ComText("CVelumo::SendDataMessage", notRunning));
  EXPECT_EQ(Raised([&] { client.GetSendStatus(1); }),
            ComText("CVelumo::GetSendStatus",
                    "Cannot get status non-queued message (Velumo Engine not running)"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.GetMessage(0));  // engine mode: waits the floor, then nothing
  // The floor is counted in whole ticks of the millisecond count, so it may end up to a
  // millisecond short of 300 ms on the steady clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(299));
  EXPECT_FALSE(client.GetNotification(-1));  // engine mode has none
}

// Twelve failing ticks give eleven log entries: ten full reports, then one notice that logging is
// disabled, and nothing for the twelfth.
TEST_F(PublicEngineMode, ListenerReportsFailingTicksThrottled) {
  platform::eventlog::testing::EventLogCapture log;
  CountingSink sink;
  VelumoListener listener;  // no unit installed: every fetch fails
  listener.Advise(&sink);
  // The HResult is printed as a signed decimal: -2147467259 is 0x80004005, E_FAIL.
  const std::string failure =
      "COM Exception raised\nFunction: CVelumoListener::CheckForMessages\nDescription: Could not "
      "connect to Velumo Server on local machine\nHResult: -2147467259";
  for (int tick = 0; tick < 12; ++tick) {
    // Waits on the descriptor as an application with its own loop would, and dispatches only once
    // the timer has made it readable.
    pollfd fd{listener.FileDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 5000), 1);
    listener.Dispatch();
  }
  std::vector<std::string> texts;
  for (const auto& r : log.Drain()) {
    // The configuration's fail-over warnings (no broker) come first.
    if (r.text.find("CVelumoListener::") != std::string::npos) texts.push_back(r.text);
  }
  ASSERT_EQ(texts.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(texts[i], failure) << i;
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the notice and leaves the rest of its text open.
  EXPECT_EQ(
      texts[10].rfind(
          "Too many repeated errors - Logging from this function temporarily disabled\nFunction: "
          "CVelumoListener::CheckForMessages",
          0),
      0u)
      << texts[10];
  EXPECT_EQ(sink.messages, 0);
}

TEST_F(PublicEngineMode, TextUnicodeAndDataMessagesArriveAsTheirPdus) {
  StartServer();
  Velumo client;
  // The server needs time to bring up the modem, so the sends wait until the client reports ready,
  // for at most 30 seconds.
  ASSERT_TRUE(WaitUntil([&] { return client.get_ReadyToSend() == -1; }, std::chrono::seconds(30)));
  // Selects the one slot that StartServer enabled.
  client.put_ActiveHandset(hsHandset1);
  const int32_t text = client.SendMessage("447700900123", "hello", 30000);
  const int32_t unicode = client.SendUnicodeMessage("447700900123", "Привет \U0001F600", 30000);
  const int32_t data = client.SendDataMessage("447700900123", 4, "0102FF", "050003A70201", 30000);
  // Each send was given a wait of up to 30 seconds, so its final status is expected to be there as
  // soon as the call has returned.
  for (int32_t id : {text, unicode, data}) EXPECT_EQ(client.GetSendStatus(id), jsSent) << id;
  const auto submissions = m_sim.Submissions();
  // One submission per message, in the order of the sends, which lets the indexes below pair them
  // up.
  ASSERT_EQ(submissions.size(), 3u);
  const auto t = gsm::testing::ReadSubmit(submissions[0].pduHex);
  const auto u = gsm::testing::ReadSubmit(submissions[1].pduHex);
  const auto d = gsm::testing::ReadSubmit(submissions[2].pduHex);
  // In the GSM data coding scheme, 0x00 is the default alphabet and 0x08 is UCS2, which the
  // Unicode send must select.
  EXPECT_EQ(t.dataCodingScheme, 0x00);
  EXPECT_EQ(u.number, "447700900123");
  EXPECT_EQ(u.dataCodingScheme, 0x08);
  // One group of four digits per UTF-16 unit. U+1F600 needs a surrogate pair: less 0x10000 it is
  // 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
  EXPECT_EQ(u.text,
            "041F04400438043204350442"
            "0020"
            "D83DDE00");
  // For a data message the caller's coding scheme, header and data must come through unchanged,
  // with the header kept apart from the data.
  EXPECT_EQ(d.dataCodingScheme, 0x04);
  EXPECT_EQ(d.header, "050003A70201");
  EXPECT_EQ(d.text, "0102FF");
}

}  // namespace
