// A handset slot with the built-in AT transport on the simulated modem while the engine's
// configuration is reloaded and the status is queried from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "engine/handset/CHandset.h"
#include "engine/handset/CHandsets.h"
#include "foundation/config/CSystemConfiguration.h"
#include "gsm/pdu/testing/SubmitReader.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "gsm/transport/ATTransportKind.h"
#include "platform/registry/TestStore.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testing/ProgressWait.h"

namespace reg = platform::registry;
using gsm::testing::ReadSubmit;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;

namespace {

using Values = std::map<std::string, std::string>;

::testing::AssertionResult WaitUntil(const std::function<bool()>& condition) {
  return tools::testing::WaitForProgress(condition);
}

// Gives each test a temporary registry store, a simulated modem and slot 1 configured to use it.
// Dir, used for the trace log's path, is available only after the base class's SetUp.
class ATHandset : public reg::testsupport::TempStore {
 protected:
  void SetUp() override {
    reg::testsupport::TempStore::SetUp();
    // This must come before a transport is created, because CATTransport takes its pause after
    // opening the port from the current timing in its constructor.
    gsm::serial::SetGsmTiming(gsm::testing::FastTiming(800));
    m_sim = std::make_unique<PtyModem>(ModemConfig{});
    gsm::RegisterATTransport();
    Write("SOFTWARE\\Korrinth\\Velumo", {{"InstalledPath", "/opt/velumo"},
                                         {"OutgoingQueueEnabled", "0"},
                                         {"IncomingQueueEnabled", "0"},
                                         {"DSN", "Q"},
                                         {"Username", "u"},
                                         {"Password", "p"}});
    Write(kSlot, {{"Enabled", "1"},
                  {"Transport", "GSM Modem"},
                  {"Outgoing", "1"},
                  {"CommPort", m_sim->DevicePath()},
                  {"GetSignalStrength", "1"},
                  {"EnableLogging", "1"},
                  {"LogFilePath", Dir() + "/trace.log"}});
  }
  void TearDown() override {
    m_sim.reset();
    // The timing is a setting of the whole process, so the defaults are put back for tests that
    // run later.
    gsm::serial::SetGsmTiming(gsm::serial::GsmTiming{});
    reg::testsupport::TempStore::TearDown();
  }
  // Sets the named values and leaves the others under the key alone, which lets a test change
  // SMSCNumber without repeating the slot. A failed ASSERT leaves this function but does not stop
  // the calling test.
  static void Write(const std::string& path, const Values& values) {
    HKEY key = nullptr;
    ASSERT_EQ(reg::CreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), 0u);
    for (const auto& [name, value] : values) ASSERT_EQ(reg::SetValue(key, name, value), 0u);
    reg::CloseKey(key);
  }
  // As the engine's RefreshConfiguration does it.
  static void Refresh(CHandsets& handsets) {
    handsets.LoadConfiguration();
    handsets.RefreshConfiguration();
  }
  // Waits for the job to leave jsPending, then tells jsSent from a job that ended in an error. A
  // job still pending when the wait gives up counts as not sent.
  static bool Sent(CHandsets& handsets, int32_t id) {
    return WaitUntil([&] { return handsets.GetSendStatus(id) != jsPending; }) &&
           handsets.GetSendStatus(id) == jsSent;
  }

  static constexpr const char* kSlot = "SOFTWARE\\Korrinth\\Velumo\\Handsets\\1";
  std::unique_ptr<PtyModem> m_sim;
};

// The transport read the shared configuration on the worker without its lock while a refresh
// reloaded it, and kept references into it across the PIN pauses (a data race).
TEST_F(ATHandset, RefreshesWhileSendingLoseNothingAndTakeEffect) {
  std::string errorText;
  CSystemConfiguration configuration(errorText);
  CHandsets handsets(configuration, HandsetTimings{20, 20, 20});
  handsets.LoadConfiguration();
  CHandset& handset = handsets.GetHandset(1);
  handset.Connect();
  // Connecting goes on in the background, so the refreshes start once the slot is known to be up.
  ASSERT_TRUE(WaitUntil([&] { return handset.GetStatus() == hsConnected; }));

  std::set<int32_t> ids;
  for (int i = 0; i < 20; ++i) {
    // Every round changes the number, from 447700000010 to 447700000029, and switches logging on
    // or off, so each reload brings the transport new values.
    Write(kSlot, {{"SMSCNumber", "4477000000" + std::to_string(10 + i)},
                  {"EnableLogging", i % 2 ? "1" : "0"}});
    Refresh(handsets);
    // The job is queued between two refreshes and its result is not awaited here, so that reloads
    // and sends can overlap. The status queries below add reads from this thread.
    ids.insert(handsets.SendMessage("447700900123", 1, "refresh " + std::to_string(i), 1));
    bool available = false;
    int32_t percent = 0;
    handset.GetSignalStrengthInformation(available, percent);
    (void)handset.GetStatusText();
    Refresh(handsets);
  }
  for (int32_t id : ids) EXPECT_TRUE(Sent(handsets, id)) << id;

  // Once the refresh has been applied, the next message goes with the new value.
  Write(kSlot, {{"SMSCNumber", "447700000099"}});
  Refresh(handsets);
  ASSERT_TRUE(Sent(handsets, handsets.SendMessage("447700900123", 1, "after a", 1)));
  // The check below looks at the last submission alone, so the first of these two messages may
  // still go out with the earlier number.
  ASSERT_TRUE(Sent(handsets, handsets.SendMessage("447700900123", 1, "after b", 1)));

  // The slot is stopped before the modem's submissions are counted, so no send is under way during
  // the checks.
  handset.SignalStop();
  EXPECT_TRUE(handset.WaitForDisconnect(10000));

  const auto submissions = m_sim->Submissions();
  ASSERT_EQ(submissions.size(), ids.size() + 2);
  // A multiset keeps duplicates, so a message sent twice gives a count of 2 and fails, just as a
  // lost one does with 0.
  std::multiset<std::string> texts;
  for (const auto& s : submissions) texts.insert(ReadSubmit(s.pduHex).text);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(texts.count("refresh " + std::to_string(i)), 1u) << i;
  EXPECT_EQ(ReadSubmit(submissions.back().pduHex).smsc, "447700000099");
}

}  // namespace
