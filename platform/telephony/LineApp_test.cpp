/*
 * Checks that a drop is answered when it reaches a call still waiting in Claim or in Dial. A fake
 * device hands LineApp a call that blocks in the chosen stage until Abort; the test waits for the
 * block, drops the call and collects the replies. The fake's flags are static because LineApp owns
 * the call object and the test cannot reach it, so only one such call may run at a time.
 */
#include "platform/telephony/LineApp.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::telephony {
namespace {

enum class Stage { Claim, Dial };

// A call that waits in the chosen stage until it is aborted, then fails there.
class BlockingCall : public LineCall {
 public:
  explicit BlockingCall(Stage stage) : m_stage(stage) {}
  LONG Claim(const LineCallParams&) override {
    if (m_stage == Stage::Claim) Block();
    return m_stage == Stage::Claim ? LINEERR_OPERATIONFAILED : 0;
  }
  DialOutcome Dial(const std::string&) override {
    Block();
    // This disconnect mode reaches no message here, since a dropped call posts no DISCONNECTED.
    return {false, LINEDISCONNECTMODE_NORMAL, 0};
  }
  CommHandle Channel() override { return nullptr; }
  void HangUp() override {}
  void Abort() override {
    std::lock_guard<std::mutex> lock(s_lock);
    // The flag stays set, so an abort that comes before Block still ends the wait.
    s_aborted = true;
    s_changed.notify_all();
  }

  static void WaitUntilBlocked() {
    std::unique_lock<std::mutex> lock(s_lock);
    s_changed.wait(lock, [] { return s_blocked; });
  }
  // Needed before each case: flags left true by an earlier one would let WaitUntilBlocked and
  // Block return at once.
  static void Reset() {
    std::lock_guard<std::mutex> lock(s_lock);
    s_blocked = s_aborted = false;
  }

 private:
  void Block() {
    std::unique_lock<std::mutex> lock(s_lock);
    s_blocked = true;
    s_changed.notify_all();
    s_changed.wait(lock, [] { return s_aborted; });
  }

  Stage m_stage;
  static inline std::mutex s_lock;
  static inline std::condition_variable s_changed;
  static inline bool s_blocked = false;
  static inline bool s_aborted = false;
};

class BlockingDevice : public LineDevice {
 public:
  explicit BlockingDevice(Stage stage) : m_stage(stage) {}
  std::string Name() const override { return "Blocking"; }
  uint32_t PermanentLineId() const override { return 1; }
  uint32_t MediaModes() const override { return LINEMEDIAMODE_DATAMODEM; }
  std::unique_ptr<LineCall> NewCall() override { return std::make_unique<BlockingCall>(m_stage); }

 private:
  Stage m_stage;
};

class LineAppDrop : public testing::TestWithParam<Stage> {};

// Every request id handed out is answered by a LINE_REPLY, however the call ends.
TEST_P(LineAppDrop, ADropWhileTheCallWaitsIsAnswered) {
  BlockingCall::Reset();
  std::vector<std::unique_ptr<LineDevice>> devices;
  devices.push_back(std::make_unique<BlockingDevice>(GetParam()));
  LineApp app(std::move(devices));
  HLINE line = 0;
  ASSERT_EQ(app.Open(0, kApiVersion, 42, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, line),
            0);
  HCALL call = 0;
  const LONG make = app.MakeCall(line, call, "123", 0, {});
  ASSERT_GT(make, 0);
  // Without this the drop could come before the call has reached the stage under test.
  BlockingCall::WaitUntilBlocked();
  const LONG drop = app.Drop(call);
  ASSERT_GT(drop, 0);

  std::vector<uint64_t> replied;
  LineMessage message;
  // State messages, such as DIALING in the Dial case, are passed over. The time-out makes a
  // missing reply fail the comparison below instead of hanging the test.
  while (app.GetMessage(message, 5000) == 0) {
    EXPECT_EQ(message.callbackInstance, 42u);
    if (message.message == LINE_REPLY) replied.push_back(message.param1);
    if (replied.size() == 2) break;
  }
  // The order counts too: on this fresh app the ids are 1 for the call and 2 for the drop. The
  // result in param2 is not compared, as the Claim case answers the call request with an error.
  EXPECT_EQ(replied,
            (std::vector<uint64_t>{static_cast<uint64_t>(make), static_cast<uint64_t>(drop)}));
  LineCallStatus status;
  // No further wait is needed, because the reply to the drop is posted in the same hold of the
  // lock that sets the state to IDLE.
  ASSERT_EQ(app.GetCallStatus(call, status), 0);
  EXPECT_EQ(status.callState, LINECALLSTATE_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Stages, LineAppDrop, testing::Values(Stage::Claim, Stage::Dial),
                         [](const auto& i) {
                           return std::string(i.param == Stage::Claim ? "Claim" : "Dial");
                         });

}  // namespace
}  // namespace platform::telephony
