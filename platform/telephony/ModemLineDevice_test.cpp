#include "platform/telephony/ModemLineDevice.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tools/modemsim/DataPeer.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testing/ProgressWait.h"

namespace platform::telephony {
namespace {

using tools::modemsim::Modem;

class SilentPeer : public tools::modemsim::DataPeer {
 public:
  void Connected() override {}
  void Input(std::string_view) override {}
  std::string TakeOutput() override { return {}; }
  bool HungUp() override { return false; }
  void Disconnected() override {}
};

class ModemCallTest : public testing::Test {
 protected:
  ModemCallTest() {
    m_sim.With([&](Modem& m) { m.SetDataPeer(std::make_shared<SilentPeer>()); });
  }
  ModemSettings Settings(uint32_t guardTime) {
    ModemSettings s;
    s.port = m_sim.DevicePath();
    s.commandWait = 2000;
    s.dialWait = 3000;
    s.guardTime = guardTime;
    return s;
  }
  bool InCall() {
    bool up = false;
    m_sim.With([&](Modem& m) { up = m.InCall(); });
    return up;
  }
  bool PortFree() {
    serial::SerialPort other;
    const bool free = other.Open(m_sim.DevicePath()) == ERROR_SUCCESS;
    other.Close();
    return free;
  }

  tools::modemsim::PtyModem m_sim;
};

// The hang-up keeps its guard times around the escape; a read or write of the data path made
// meanwhile fails at once instead of waiting for the modem to be back in command mode.
TEST_F(ModemCallTest, TheDataPathFailsAtOnceWhileTheHangUpRuns) {
  ModemCall call(Settings(1000));
  ASSERT_EQ(call.Claim({.maxRate = 9600}), 0);
  ASSERT_TRUE(call.Dial("123").connected);
  CommHandle channel = call.Channel();
  ASSERT_NE(channel, nullptr);
  std::thread hangUp([&] { call.HangUp(); });
  while (channel->IsOpen()) std::this_thread::yield();
  uint32_t written = 0;
  EXPECT_EQ(channel->Write("x", 1, written), ERROR_DEVICE_NOT_CONNECTED);
  char buffer[8];
  uint32_t got = 0;
  EXPECT_EQ(channel->Read(buffer, sizeof buffer, got), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(InCall()) << "the write waited for the hang-up's ATH";
  hangUp.join();
  EXPECT_TRUE(PortFree());
  // The modem takes "ATH" from the line on its own thread.
  EXPECT_TRUE(tools::testing::WaitForProgress([&] { return !InCall(); }));
}

// An abort may come from another thread while the call is still claiming the port.
TEST_F(ModemCallTest, AnAbortDuringTheClaimLeavesAPortThatTheHangUpReleases) {
  ModemCall call(Settings(1));
  std::thread abort([&] { call.Abort(); });
  (void)call.Claim({.maxRate = 9600});
  abort.join();
  call.HangUp();
  EXPECT_TRUE(PortFree());
}

// A claim that fails after the port was opened (here: a rate the port refuses) still leaves
// the port's time-outs set, so the hang-up's wait for the answer to "ATH" ends.
TEST_F(ModemCallTest, TheHangUpAfterAClaimRefusedByThePortEnds) {
  ModemCall call(Settings(1));
  ASSERT_EQ(call.Claim({.maxRate = 12345}), LINEERR_OPERATIONFAILED);
  std::promise<void> done;
  std::thread hangUp([&] {
    call.HangUp();
    done.set_value();
  });
  const auto hungUp = done.get_future();
  const bool ended =
      tools::testing::WaitForProgress([&] { return tools::testing::IsReady(hungUp); });
  EXPECT_TRUE(ended) << "the hang-up waits for ever";
  if (!ended) call.Abort();
  hangUp.join();
  EXPECT_TRUE(PortFree());
}

}  // namespace
}  // namespace platform::telephony
