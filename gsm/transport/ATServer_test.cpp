// VelumoServer with a "GSM Modem" slot on the simulated modem, driven by a client over a
// private bus: what the client sends arrives at the modem as PDUs that read as sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "engine/EngineTypes.h"
#include "engine/client/SMSEngineProxy.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::SMSEngineProxy;
using gsm::testing::ReadSubmit;
using tools::modemsim::Modem;
using tools::modemsim::PtyModem;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

constexpr const char* kDeliver =
    "0791447758100650040B914497450817F50000213031415263800AE8329BFD4697D9EC37";
constexpr const char* kReport =
    "0791447758100650062A0B914497450817F5213031415263802130314162008000";

class ATServer : public testing::Test {
 protected:
  void SetUp() override {
    for (int32_t n = 1; n <= 8; ++n) TestServer::SetSlotValue(n, "Transport", "GSM Modem");
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Outgoing", "1");
    TestServer::SetSlotValue(1, "CommPort", m_sim.DevicePath());
    TestServer::SetSlotValue(1, "MaxConcatMsgs", "3");
  }
  void TearDown() override {
    if (!m_process) return;
    m_process->Signal(SIGTERM);
    int code = -1;
    EXPECT_TRUE(m_process->WaitForExit(30000, code));
    EXPECT_EQ(code, 0);
  }
  void StartServer() {
    // The device layer's waits and pauses, shortened for the whole server process.
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_SERVER_PATH, "-RegServer"}), 0);
    m_process = std::make_unique<tools::testbus::ChildProcess>(
        std::vector<std::string>{VELUMO_SERVER_PATH});
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (!m_proxy && !SMSEngineProxy::Open(m_proxy).Ok()) return false;
          EnumHandsetStatus status = hsDisconnected;
          return m_proxy->GetHandsetStatus(1, status).Ok() && status == hsConnected;
        },
        std::chrono::seconds(30)));
  }
  int32_t Send(const std::string& text, int32_t type) {
    int32_t id = 0;
    EXPECT_TRUE(m_proxy->SendMessage("447700900123", text, type, 1, id).Ok());
    return id;
  }
  EnumJobStatus FinalStatus(int32_t id,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    EnumJobStatus status = jsPending;
    WaitUntil([&] { return m_proxy->GetSendStatus(id, status).Ok() && status != jsPending; },
              limit);
    return status;
  }

  TestServer m_home;  // the configuration below a temporary VELUMO_HOME
  PtyModem m_sim;
  std::unique_ptr<tools::testbus::ChildProcess> m_process;
  std::unique_ptr<SMSEngineProxy> m_proxy;
};

TEST_F(ATServer, TextUnicodeAndLongMessagesArriveAsSent) {
  m_sim.With([](Modem& m) {
    m.StoreMessage("ME", kDeliver, 0);
    m.StoreMessage("ME", kReport, 0);
  });
  StartServer();
  std::string letters;
  for (int i = 0; i < 400; ++i) letters += static_cast<char>('a' + i % 26);
  const std::string unicode = "041F04400438043204350442D83DDE00";  // "Привет" and U+1F600

  EXPECT_EQ(FinalStatus(Send("Price: 5\u20AC [ok] @ home", mtTextMessage)), jsSent);
  EXPECT_EQ(FinalStatus(Send(unicode, mtUnicodeMessage)), jsSent);
  EXPECT_EQ(FinalStatus(Send(letters, mtTextMessage)), jsSent);

  const auto submissions = m_sim.Submissions();
  ASSERT_EQ(submissions.size(), 5u);
  std::vector<gsm::testing::Submit> s;
  for (const auto& one : submissions) s.push_back(ReadSubmit(one.pduHex));
  EXPECT_EQ(s[0].number, "447700900123");
  EXPECT_EQ(s[0].typeOfAddress, 0x91);
  EXPECT_EQ(s[0].dataCodingScheme, 0x00);
  EXPECT_EQ(GSMAlphabetToText(s[0].text), "Price: 5\u20AC [ok] @ home");
  EXPECT_EQ(s[1].dataCodingScheme, 0x08);
  EXPECT_EQ(s[1].text, unicode);
  std::string joined;
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(s[i].header.substr(0, 6), "050003");
    EXPECT_EQ(s[i].header.substr(6, 2), s[2].header.substr(6, 2));
    EXPECT_EQ(s[i].header.substr(8), "030" + std::to_string(i - 1));
    joined += s[i].text;
  }
  EXPECT_EQ(joined, letters);

  // Received messages wait on the device until the engine stores them.
  std::map<int, tools::modemsim::StoredMessage> stored;
  m_sim.With([&](Modem& m) { stored = m.Messages("ME"); });
  EXPECT_EQ(stored.size(), 2u);
}

TEST_F(ATServer, ReceivedTextsReachTheMailboxInTheirPayloadForm) {
  TestServer::SetSlotValue(1, "Incoming", "1");
  TestServer::SetRootValue("UseDeliveryReports", "1");  // direct mode asks for none all the same
  const std::string quoted = "It's a \"quote\" and a \\ backslash";
  std::string longText;
  for (int i = 0; i < 200; ++i) longText += static_cast<char>('A' + i % 26);
  m_sim.With([&](Modem& m) {
    m.DeliverText("ME", "+447700900123", quoted);
    m.DeliverText("ME", "07700900456", "\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600", true);
    m.DeliverText("ME", "+447700900123", longText);
    // A report in direct mode matches nothing (no table is asked) and is deleted.
    m.DeliverStatusReport("ME", 7, 0);
    m.StoreMessage("ME", kDeliver, 3);  // stored as sent: stays on the device
  });
  StartServer();

  std::vector<SMSEngineProxy::ReceivedMessage> received;
  ASSERT_TRUE(WaitUntil(
      [&] {
        SMSEngineProxy::ReceivedMessage message;
        if (m_proxy->GetMessage(0, message).Ok() && !message.phoneNumber.empty()) {
          received.push_back(message);
        }
        return received.size() >= 4;
      },
      std::chrono::seconds(30)))
      << m_sim.Transcript().substr(0, 6000);
  const std::string stamp = "14/12/26 09:00:00";
  EXPECT_EQ(received[0].phoneNumber, "447700900123");
  EXPECT_EQ(received[0].message, quoted);
  EXPECT_EQ(received[0].messageType, mtTextMessage);
  EXPECT_EQ(received[0].handset, 1);
  EXPECT_EQ(received[0].timeStamp, stamp);
  EXPECT_EQ(received[1].phoneNumber, "07700900456");
  EXPECT_EQ(received[1].message,
            "041F04400438043204350442"
            "0020D83DDE00");
  EXPECT_EQ(received[1].messageType, mtUnicodeMessage);
  // The parts of a long text arrive one by one, in the structured form with their headers.
  EXPECT_EQ(received[2].message, "DCS=00;UDH=050003400201;UD=" + longText.substr(0, 153));
  EXPECT_EQ(received[3].message, "DCS=00;UDH=050003400202;UD=" + longText.substr(153));
  EXPECT_EQ(received[3].timeStamp, stamp);

  std::map<int, tools::modemsim::StoredMessage> stored;
  ASSERT_TRUE(WaitUntil(
      [&] {
        m_sim.With([&](Modem& m) { stored = m.Messages("ME"); });
        return stored.size() == 1;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(stored.begin()->second.status, 3);

  // A sent job of direct mode ends as sent and asks the network for no report.
  EXPECT_EQ(FinalStatus(Send("reply", mtTextMessage)), jsSent);
  EXPECT_EQ(ReadSubmit(m_sim.Submissions().at(0).pduHex).firstOctet & 0x20, 0);
  SMSEngineProxy::ReceivedMessage none;
  EXPECT_TRUE(m_proxy->GetMessage(0, none).Ok());
  EXPECT_TRUE(none.phoneNumber.empty());
  EnumHandsetStatus status = hsDisconnected;
  EXPECT_TRUE(m_proxy->GetHandsetStatus(1, status).Ok());
  EXPECT_EQ(status, hsConnected);
}

TEST_F(ATServer, ModemFailureAnswerGivesTheCommsFailureStatus) {
  TestServer::SetRootValue("MaxSendRetries", "1");
  m_sim.With([](Modem& m) { m.FailCommand("+CMGS", "+CMS ERROR: 500"); });
  StartServer();
  EXPECT_EQ(FinalStatus(Send("hello", mtTextMessage)), jsErrPhoneCommsError);
  EXPECT_TRUE(m_sim.Submissions().empty());
}

// The texts of the messages the modem accepted, each with how often it came.
std::map<std::string, int> Received(PtyModem& sim) {
  std::map<std::string, int> counts;
  for (const auto& one : sim.Submissions())
    ++counts[GSMAlphabetToText(ReadSubmit(one.pduHex).text)];
  return counts;
}

size_t SubmitCommands(PtyModem& sim) {
  size_t n = 0;
  for (const auto& line : sim.CommandLines()) n += line.rfind("AT+CMGS=", 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(ATServer, StopsAndStartsDuringSendsDeliverEveryMessageOnce) {
  TestServer::SetRootValue("MaxSendRetries", "50");  // a stop before the body counts an attempt
  StartServer();
  constexpr int kMessages = 16;
  std::vector<int32_t> ids;
  for (int i = 0; i < kMessages; ++i)
    ids.push_back(Send("message " + std::to_string(i), mtTextMessage));

  // Each stop comes a little later after a send began: at the prompt, during the body, while
  // the answer is awaited.
  const auto allEnded = [&] {
    for (int32_t id : ids) {
      EnumJobStatus status = jsPending;
      if (!m_proxy->GetSendStatus(id, status).Ok() || status == jsPending) return false;
    }
    return true;
  };
  for (int cycle = 0; cycle < 8; ++cycle) {
    const size_t before = SubmitCommands(m_sim);
    // The next send, unless every message went before eight stops.
    ASSERT_TRUE(WaitUntil([&] { return SubmitCommands(m_sim) > before || allEnded(); }));
    if (SubmitCommands(m_sim) == before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * cycle));
    ASSERT_TRUE(m_proxy->Stop().Ok());
    EnumEngineStatus status = esRunning;
    ASSERT_TRUE(WaitUntil([&] { return m_proxy->GetStatus(status).Ok() && status == esStopped; },
                          std::chrono::seconds(60)));
    ASSERT_TRUE(m_proxy->Start().Ok());
  }
  for (int32_t id : ids) EXPECT_EQ(FinalStatus(id, std::chrono::seconds(120)), jsSent) << id;
  const auto received = Received(m_sim);
  EXPECT_EQ(m_sim.Submissions().size(), size_t(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    const auto it = received.find("message " + std::to_string(i));
    EXPECT_EQ(it == received.end() ? 0 : it->second, 1) << "message " << i;
  }
}

TEST_F(ATServer, ServerKilledAtThePromptReconnectsAfterRestart) {
  TestServer::SetSlotValue(1, "CheckEcho", "0");
  StartServer();
  // Without the echo of the body the server waits at the prompt, where the kill finds it.
  m_sim.With([](Modem& m) { m.SetEchoFault(tools::modemsim::EchoFault::NoEcho); });
  (void)Send("lost with the server", mtTextMessage);
  bool atPrompt = false;
  ASSERT_TRUE(WaitUntil(
      [&] {
        m_sim.With([&](Modem& m) { atPrompt = m.AtPrompt(); });
        return atPrompt;
      },
      std::chrono::seconds(30)));
  m_process->Signal(SIGKILL);
  int code = 0;
  ASSERT_TRUE(m_process->WaitForExit(30000, code));
  EXPECT_EQ(code, 128 + SIGKILL);
  m_process.reset();
  m_proxy.reset();
  m_sim.With([](Modem& m) {
    m.ClearFaults();
    EXPECT_TRUE(m.AtPrompt());
  });

  // The reset takes about a second here; the bound only says it does end.
  StartServer();
  m_sim.With([&](Modem& m) { atPrompt = m.AtPrompt(); });
  EXPECT_FALSE(atPrompt);
  EXPECT_EQ(FinalStatus(Send("after the restart", mtTextMessage)), jsSent);
  EXPECT_EQ(Received(m_sim)["after the restart"], 1);
}

// velumo-modemsim as a program of its own, answering each message body only after `delayMs`;
// its device is reached through the symbolic link `link`, as a USB modem through its by-id name.
class ModemProgram {
 public:
  ModemProgram(const std::string& link, uint32_t delayMs, const std::string& output) {
    m_process = std::make_unique<tools::testbus::ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec '" + std::string(VELUMO_MODEMSIM_PROGRAM) + "' --message-delay " +
            std::to_string(delayMs) + " > '" + output + "'"});
    std::string device;
    EXPECT_TRUE(WaitUntil([&] {
      std::ifstream(output) >> device;
      return !device.empty();
    }));
    (void)unlink(link.c_str());
    EXPECT_EQ(symlink(device.c_str(), link.c_str()), 0);
    m_output = output;
  }
  // The messages it accepted, one "CMGS <reference> <pdu>" line each.
  size_t Accepted() {
    std::ifstream in(m_output);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("CMGS ", 0) == 0 ? 1 : 0;
    return n;
  }
  void Kill() {
    m_process->Signal(SIGKILL);
    int code = 0;
    EXPECT_TRUE(m_process->WaitForExit(30000, code));
  }

 private:
  std::unique_ptr<tools::testbus::ChildProcess> m_process;
  std::string m_output;
};

// A modem killed while the answer to a message body was awaited was read as silence: the slot
// sat out the whole result wait (120 s) before the job ended and the next one could go.
TEST_F(ATServer, ModemKilledMidSendEndsTheJobAndTheSlotSendsWhenTheModemIsBack) {
  const std::string link = m_home.Home() + "/modem";
  auto modem = std::make_unique<ModemProgram>(link, 600000, m_home.Home() + "/first.out");
  TestServer::SetSlotValue(1, "CommPort", link);
  StartServer();

  const int32_t id = Send("maybe out", mtTextMessage);
  // The modem lists a message once its body is in; its answer is held back.
  ASSERT_TRUE(WaitUntil([&] { return modem->Accepted() == 1; }));
  modem->Kill();
  // The send may have gone out: failed at once, never repeated.
  EXPECT_EQ(FinalStatus(id), jsErrPhoneCommsError);

  ModemProgram back(link, 0, m_home.Home() + "/second.out");
  EXPECT_EQ(FinalStatus(Send("after", mtTextMessage)), jsSent);
  // The program lists what it accepted every 200 ms.
  EXPECT_TRUE(WaitUntil([&] { return back.Accepted() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(back.Accepted(), 1u);
}

}  // namespace
