// The built-in AT transport on the simulated modem, with the slot's settings in a temporary
// registry store.
#include "gsm/transport/CATTransport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "engine/CSMSMessages.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/CGeneralException.h"
#include "gsm/pdu/GSMAlphabet.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/registry/TestStore.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testing/ProgressWait.h"

namespace reg = platform::registry;
using gsm::testing::ReadSubmit;
using tools::modemsim::Modem;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;

namespace {

using Values = std::map<std::string, std::string>;

// Fixture that runs a real CATTransport against a simulated modem on a pseudo-terminal, with its
// own temporary registry store for each test. A test calls Configure first, since that is what
// creates m_transport, and then Connect. After that it checks both sides: what the transport
// reports, and what the simulator received or still stores.
class ATTransport : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    reg::testsupport::TempStore::SetUp();
    gsm::serial::SetGsmTiming(gsm::testing::FastTiming(800));
    m_sim = std::make_unique<PtyModem>(ModemConfig{});
  }
  void TearDown() override {
    // The transport goes first because it may still have the simulator's device open. The timing
    // is set through a free function and outlives the fixture, so the defaults are put back for
    // later tests.
    m_transport.reset();
    m_sim.reset();
    gsm::serial::SetGsmTiming(gsm::serial::GsmTiming{});
    reg::testsupport::TempStore::TearDown();
  }
  // Returns void because gtest's ASSERT macros can only be used in functions that return void.
  static void Write(const std::string& path, const Values& values) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), 0u);
    for (const auto& [name, value] : values) ASSERT_EQ(reg::SetValue(key, name, value), 0u);
    reg::CloseKey(key);
  }
  // Root values and slot 1 on the simulator; `slot` and `root` add or replace values.
  void Configure(const std::string& type, const Values& slot = {}, const Values& root = {}) {
    Values rootValues = {{"InstalledPath", "/opt/velumo"},
                         {"OutgoingQueueEnabled", "0"},
                         {"IncomingQueueEnabled", "0"},
                         {"DSN", "Q"},
                         {"Username", "u"},
                         {"Password", "p"}};
    for (const auto& [k, v] : root) rootValues[k] = v;
    Write("SOFTWARE\\Korrinth\\Velumo", rootValues);
    Values slotValues = {{"Enabled", "1"},
                         {"Transport", type},
                         {"CommPort", m_sim->DevicePath()},
                         {"MaxConcatMsgs", "3"},
                         {"GetSignalStrength", "1"}};
    // Assigning by key lets a test replace a default as well as add a value: {"MaxConcatMsgs",
    // "1"} overrides the "3" above.
    for (const auto& [k, v] : slot) slotValues[k] = v;
    Write("SOFTWARE\\Korrinth\\Velumo\\Handsets\\1", slotValues);
    // The order matters: the values must be in the registry before Load reads them, and loaded
    // before the transport takes its copy in RefreshConfiguration.
    m_configuration.Load();
    m_transport = std::make_unique<CATTransport>(
        [this](const auto& read) {
          // Held for the whole callback, as the transport's reader contract asks. A shared lock is
          // enough here because the callback is used for reading.
          std::shared_lock<std::shared_mutex> hold(m_configurationLock);
          read(m_configuration);
        },
        [this] { return m_stop.load(); }, type);
    // Selects the slot whose key, Handsets\1, was written above. It has to precede the refresh,
    // which copies that slot's settings.
    m_transport->SetHandsetNumber(1);
    m_transport->RefreshConfiguration();
  }
  // Fixes the job id at 7, which is why the expected notes below begin with "Message 7". No
  // delivery report is requested.
  int32_t Send(int type, const std::string& data, bool& attempt, int dcs = 0,
               const std::string& header = "") {
    return m_transport->SendMessage(7, "447954807150", type, data, dcs, header, false, attempt);
  }

  // Declared before m_configuration because that member's initializer uses it, and members are
  // constructed in declaration order.
  std::string m_errorText;
  CSystemConfiguration m_configuration{m_errorText};
  std::shared_mutex m_configurationLock;
  std::unique_ptr<PtyModem> m_sim;
  std::unique_ptr<CATTransport> m_transport;
  std::atomic<bool> m_stop{false};
};

TEST_F(ATTransport, SendsListsAndDeletesThroughTheAlphabet) {
  Configure("GSM Modem");
  m_transport->Connect();
  EXPECT_TRUE(m_transport->IsConnected());
  EXPECT_EQ(m_transport->GetErrorMessage(), "");
  EXPECT_FALSE(m_transport->IsReconnectRequired());

  // Starts as true so that the check after the send proves a successful send writes false, rather
  // than leaving the flag alone.
  bool attempt = true;
  EXPECT_EQ(Send(1, "5\u20AC [\u00E9]", attempt), 1);
  EXPECT_FALSE(attempt);
  EXPECT_EQ(Send(2, "041F04400438043204350442", attempt), 2);  // Cyrillic, as hex
  const auto submissions = m_sim->Submissions();
  ASSERT_EQ(submissions.size(), 2u);
  // Six characters become nine codes: the euro sign and both brackets lie in the GSM extension
  // table and each take the escape 1B plus a second code, while é is the single code 05.
  EXPECT_EQ(ReadSubmit(submissions[0].pduHex).text, "5\x1B\x65 \x1B\x3C\x05\x1B\x3E");
  // Send passed a coding scheme of 0; message type 2 alone leads to 08, which is UCS-2.
  EXPECT_EQ(ReadSubmit(submissions[1].pduHex).dataCodingScheme, 0x08);
  EXPECT_EQ(ReadSubmit(submissions[1].pduHex).text, "041F04400438043204350442");

  // "{€}" from a national sender, and a status report.
  m_sim->With([](Modem& m) {
    m.StoreMessage("ME", "00040A81103254769800004221133295850A061BD4A6BC4901", 0);
    m.StoreMessage("ME", "0791447758100650062A0B914497450817F5213031415263802130314162008000", 0);
  });
  CSMSMessages messages;
  m_transport->GetMessages(4, messages);
  ASSERT_EQ(messages.Size(), 2u);
  const auto* text = dynamic_cast<const CSMSTextMessage*>(messages.begin()->get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetUserData(), "{\u20AC}");
  EXPECT_EQ(text->GetPhoneNumber(), "0123456789");
  for (const auto& m : messages) m_transport->DeleteMessage(*m);
  std::map<int, tools::modemsim::StoredMessage> left;
  // Copies the store out of the callback so that it can be checked afterwards. Both the text and
  // the status report must be gone.
  m_sim->With([&](Modem& m) { left = m.Messages("ME"); });
  EXPECT_TRUE(left.empty());
}

TEST_F(ATTransport, WithConversionDisabledCodesPassUnchanged) {
  Configure("Handset", {}, {{"DisableGSMCharConversion", "1"}});
  m_transport->Connect();
  bool attempt = false;
  (void)Send(1, "@", attempt);
  // The ASCII code of @ goes out as it is. With conversion on it would be 00, the position of @ in
  // the GSM alphabet.
  EXPECT_EQ(ReadSubmit(m_sim->Submissions().at(0).pduHex).text, "\x40");
  m_sim->With([](Modem& m) {
    m.StoreMessage("ME", "00040B914497450817F50000213031415263800441314000", 0);  // Ab@$
  });
  CSMSMessages messages;
  m_transport->GetMessages(4, messages);
  ASSERT_EQ(messages.Size(), 1u);
  // In the GSM alphabet @ is 00 and $ is 02. The explicit length 4 is needed because the zero code
  // would otherwise end the literal after "Ab".
  EXPECT_EQ(dynamic_cast<const CSMSTextMessage&>(**messages.begin()).GetUserData(),
            std::string("Ab\x00\x02", 4));
}

TEST_F(ATTransport, FailedSendCountsAsAttemptAndMarksCommsFailure) {
  Configure("GSM Modem");
  m_transport->Connect();
  m_sim->With([](Modem& m) { m.FailCommand("+CMGS", "+CMS ERROR: 500"); });
  bool attempt = false;
  EXPECT_THROW(Send(1, "hello", attempt), CCommsException);
  // The flag must be written before the exception leaves SendMessage, since the caller gets no
  // return value to judge by.
  EXPECT_TRUE(attempt);
  EXPECT_EQ(m_transport->GetErrorMessage(), "Comms Failure");
  m_transport->ClearErrorMessage();

  // A modem that accepts the text and then refuses it: a protocol failure, still an attempt.
  m_sim->With([](Modem& m) { m.ClearFaults(); });
  // Reset so that the true expected below can only come from this second send.
  attempt = false;
  EXPECT_THROW(Send(3, "0G", attempt, 0xF5), CGeneralException);  // not hex: refused here
  EXPECT_TRUE(attempt);
  // Covers both sends: the simulator recorded neither the one answered with an error nor the one
  // with bad hex.
  EXPECT_TRUE(m_sim->Submissions().empty());
}

// A text over MaxConcatMsgs went out cut and counted as sent without a word to anyone.
TEST_F(ATTransport, TextCutByThePartLimitIsToldAndStillSent) {
  // Created before the transport so that it is already capturing when the warning is written.
  platform::eventlog::testing::EventLogCapture events;
  Configure("GSM Modem", {{"MaxConcatMsgs", "1"}});
  m_transport->Connect();
  bool attempt = false;
  const std::string text(312, 'x');
  EXPECT_EQ(Send(1, text, attempt), 1);
  ASSERT_EQ(m_sim->Submissions().size(), 1u);
  // A single part carries no concatenation header, so it holds the full 160 seven-bit characters;
  // the other 152 of the 312 are dropped.
  EXPECT_EQ(ReadSubmit(m_sim->Submissions()[0].pduHex).text, std::string(160, 'x'));
  const std::string note = "Message 7 cut to 160 of 312 characters (MaxConcatMsgs 1)";
  // The pass that sent it clears the error text; the note stays until the next text.
  m_transport->ClearErrorMessage();
  EXPECT_EQ(m_transport->GetErrorMessage(), note);
  std::vector<std::string> warnings;
  for (const auto& record : events.Drain()) {
    if (record.severity == 4) warnings.push_back(record.text);
  }
  // Compares the whole list, so a second warning for the same text would fail too. Drained before
  // the next send, whose own cut is therefore not counted.
  EXPECT_EQ(warnings, std::vector<std::string>{"CATTransport::SendMessage - " + note});

  // Unicode counts characters, not hex digits; a text that fits clears the note.
  std::string hundredAs;
  // Each group of four hex digits is one UTF-16 unit, so 400 digits make 100 characters. One UCS-2
  // part holds 140 bytes, hence the 70 in the note.
  for (int i = 0; i < 100; ++i) hundredAs += "0041";
  EXPECT_EQ(Send(2, hundredAs, attempt), 2);
  EXPECT_EQ(m_transport->GetErrorMessage(),
            "Message 7 cut to 70 of 100 characters (MaxConcatMsgs 1)");
  EXPECT_EQ(Send(1, "fits", attempt), 3);
  EXPECT_EQ(m_transport->GetErrorMessage(), "");
}

// A modem gone while its answer to a message was awaited read as silence: the send sat out the
// whole result wait (120 s), holding the slot, before it ended.
TEST_F(ATTransport, ModemGoneDuringASendEndsItAtOnceAndTheDeviceIsOpenedAgainWhenBack) {
  auto timing = gsm::testing::FastTiming(800);
  // Both this wait and the simulator's answer delay are 60 s, so a send that ends within the 30 s
  // checked below can only have ended because the device vanished.
  timing.sendResultWait = 60000;
  gsm::serial::SetGsmTiming(timing);
  ModemConfig slow;
  slow.messageDelayMs = 60000;  // the answer to the body would come this late
  m_sim = std::make_unique<PtyModem>(slow);
  gsm::testing::TempDir dir;
  // The configured port is a link, so that a second simulator with a different device path can
  // later appear under the same name.
  const std::string link = dir.File("modem");
  ASSERT_EQ(symlink(m_sim->DevicePath().c_str(), link.c_str()), 0);
  Configure("GSM Modem", {{"CommPort", link}});
  m_transport->Connect();

  // Send blocks this thread, so the unplugging needs another. It waits until the simulator has
  // recorded the text, which places the loss between the handover and the answer.
  std::thread unplug([&] {
    EXPECT_TRUE(tools::testing::WaitForProgress([&] { return !m_sim->Submissions().empty(); }));
    m_sim->Unplug();
  });
  const auto start = std::chrono::steady_clock::now();
  bool attempt = false;
  // The modem had taken the text but never confirmed it, so the send can be reported neither as
  // done nor as plainly failed.
  EXPECT_THROW(Send(1, "maybe out", attempt), CSendOutcomeUnknownException);
  unplug.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(attempt);
  EXPECT_EQ(m_transport->GetErrorMessage(), "Comms Failure");
  m_transport->Disconnect();

  // The device comes back at the configured port.
  m_sim = std::make_unique<PtyModem>(ModemConfig{});
  // symlink fails if the name exists, so the old link has to be removed first.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(m_sim->DevicePath().c_str(), link.c_str()), 0);
  // There is no new RefreshConfiguration: the copied CommPort is still the link, which now leads
  // to the new device.
  m_transport->Connect();
  EXPECT_EQ(Send(1, "next", attempt), 1);
  // The new simulator saw only "next", so reconnecting did not resend the interrupted text.
  ASSERT_EQ(m_sim->Submissions().size(), 1u);
  EXPECT_EQ(ReadSubmit(m_sim->Submissions()[0].pduHex).text, "next");
}

TEST_F(ATTransport, ListingsAlternateBetweenTheConfiguredStores) {
  Configure("GSM Modem", {{"ReadMessageStores", "\"SM\"~\"ME\""}});
  m_transport->Connect();
  CSMSMessages messages;
  m_transport->GetMessages(4, messages);
  m_transport->GetMessages(4, messages);
  std::vector<std::string> selections;
  for (const auto& line : m_sim->CommandLines()) {
    if (line.rfind("AT+CPMS=", 0) == 0) selections.push_back(line);
  }
  // Only the last two selections are compared, so storage commands sent while connecting do not
  // disturb the test.
  ASSERT_GE(selections.size(), 2u);
  // The first listing already moves on to the second configured store, and the next one wraps
  // round to the first.
  EXPECT_EQ(selections[selections.size() - 2], "AT+CPMS=\"ME\"");
  EXPECT_EQ(selections.back(), "AT+CPMS=\"SM\"");
}

TEST_F(ATTransport, SignalQualityIsRefreshedEveryTenthPass) {
  Configure("GSM Modem");
  m_transport->Connect();
  bool available = false;
  int32_t percent = -1;
  m_transport->GetSignalStrengthInformation(available, percent);
  EXPECT_TRUE(available);
  // The cached quality starts at -1, but status queries must see 0 and never a negative
  // percentage.
  EXPECT_EQ(percent, 0);  // not read yet
  for (int i = 0; i < 10; ++i) m_transport->PerformPeriodicTasks();
  m_transport->GetSignalStrengthInformation(available, percent);
  EXPECT_EQ(percent, 51);  // the simulator's 17 x 3
}

TEST_F(ATTransport, SilentDeviceFailsConnectWithPortClosed) {
  Configure("GSM Modem");
  // Silenced after Configure but before Connect, so the device exists and can be opened, yet
  // nothing is answered. Connect must then close the port again before the exception leaves.
  m_sim->With([](Modem& m) { m.SetSilent(true); });
  EXPECT_THROW(m_transport->Connect(), CCommsException);
  EXPECT_FALSE(m_transport->IsConnected());
  EXPECT_EQ(m_transport->GetErrorMessage(), "Comms Failure");
  EXPECT_TRUE(m_transport->IsReconnectRequired());
}

}  // namespace
