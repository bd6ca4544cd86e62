/*
 * Runs whole sessions against a simulated modem and checks the exception, status text and line
 * state after each outcome. One parameterised test covers the dial results; the others cover
 * refusals before dialling, a modem held by another user and a far end that hangs up. Together
 * they fix when IsConnected turns false: after an error reply or Disconnect, but not when the call
 * merely goes idle.
 */
#include "plugins/tap/CTAPISession.h"

#include <gtest/gtest.h>

#include "platform/serial/SerialPort.h"
#include "platform/telephony/DataChannel.h"
#include "plugins/tap/TapTestRig.h"

namespace plugins::tap {
namespace {

using testing::kModemId;
using testing::TapRig;

struct DialCase {
  const char* name;
  const char* result;
  const char* status;
  const char* description;  // of the exception; empty: connected
};

// The number ending each description is the disconnect mode: 32 busy, 64 no answer, 4096 no dial
// tone. 2048 has no text of its own in Connect and so becomes "Connection Failed".
const DialCase kDials[] = {
    {"Connect", "CONNECT 9600", "", ""},
    {"Busy", "BUSY", "Line Busy", "CTAPISession::Connect - Line went Idle, Reason: Line Busy, 32"},
    {"NoAnswer", "NO ANSWER", "No Answer",
     "CTAPISession::Connect - Line went Idle, Reason: No Answer, 64"},
    {"NoDialTone", "NO DIALTONE", "No Dial Tone",
     "CTAPISession::Connect - Line went Idle, Reason: No Dial Tone, 4096"},
    {"NoCarrier", "NO CARRIER", "Connection Failed",
     "CTAPISession::Connect - Line went Idle, Reason: Connection Failed, 2048"},
};

class DialOutcome : public TapRig, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialOutcome, GivesTheCallStateAndStatusText) {
  DialResult(GetParam().result);
  CTAPISession session;
  const std::string description = GetParam().description;
  if (description.empty()) {
    EXPECT_TRUE(session.Connect(kModemId, "0800 123", 300, 9600));
    EXPECT_NE(session.GetCommHandle(), nullptr);
    EXPECT_TRUE(InCall());
  } else {
    try {
      session.Connect(kModemId, "0800 123", 300, 9600);
      FAIL() << "connected";
    } catch (const CTAPIException& e) {
      // Error 5 is the call-idle error; the result code is 0 because the request itself was
      // accepted and the call ended later.
      EXPECT_EQ(e.GetDescription(), description + " (TAPI Result Code: 0x0, TAPI Error: 5)");
    }
    EXPECT_TRUE(session.IsConnected()) << "the call object stays until Disconnect";
    // The comm handle is fetched on the connected state, which these dials never reach.
    EXPECT_EQ(session.GetCommHandle(), nullptr);
  }
  EXPECT_EQ(session.GetStatusText(), GetParam().status);
  // A text that was not forced does not replace an error text.
  if (!description.empty()) {
    EXPECT_FALSE(session.SetStatusText("Disconnecting", false));
  }
  // After a failed dial the call is already idle, so the wait ends at once and the error text
  // survives. After a good one the text goes from empty to "Disconnecting" and back.
  session.Disconnect();
  EXPECT_FALSE(session.IsConnected());
  EXPECT_TRUE(HungUp());
  EXPECT_EQ(session.GetStatusText(), description.empty() ? "" : GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Results, DialOutcome, ::testing::ValuesIn(kDials),
                         [](const auto& i) { return std::string(i.param.name); });

class TapiSession : public TapRig {};

TEST_F(TapiSession, RefusesBeforeDiallingAnUnknownModemOrANumberWithCommands) {
  CTAPISession session;
  try {
    // No modem has the ID 99, so FindDevice gives -1 and Connect throws before a line is opened.
    session.Connect(99, "123", 300, 9600);
    FAIL();
  } catch (const CTAPIException& e) {
    EXPECT_EQ(e.GetTAPIError(), 4);
    EXPECT_EQ(e.what(), std::string("CTAPISession::Connect - Preselected device no longer exists"));
  }
  EXPECT_EQ(session.GetStatusText(), "Modem Invalid");
  // ";" would chain another command after the dial.
  EXPECT_THROW(session.Connect(kModemId, "123;+CMGD=1", 300, 9600), CTAPIException);
  EXPECT_FALSE(session.IsConnected());
  EXPECT_TRUE(m_sim->CommandLines().empty()) << "nothing reached the modem";
}

TEST_F(TapiSession, AModemHeldElsewhereIsInUseAndTheLineIsReleased) {
  platform::serial::SerialPort other;
  ASSERT_EQ(other.Open(m_sim->DevicePath()), ERROR_SUCCESS);
  CTAPISession session;
  try {
    session.Connect(kModemId, "123", 300, 9600);
    FAIL();
  } catch (const CTAPIException& e) {
    // Error 2 comes from the reply to the dial request; a failure of lineMakeCall itself would
    // give the general error instead.
    EXPECT_EQ(e.GetTAPIError(), 2);
  }
  EXPECT_EQ(session.GetStatusText(), "Modem In Use");
  EXPECT_FALSE(session.IsConnected());
  other.Close();
  // The same session can dial again, which shows that the failed attempt gave up its line.
  EXPECT_TRUE(session.Connect(kModemId, "123", 300, 9600));
  session.Disconnect();
}

TEST_F(TapiSession, AFarEndThatHangsUpEndsTheCallState) {
  CTAPISession session;
  ASSERT_TRUE(session.Connect(kModemId, "123", 300, 9600));
  // The test's own copy outlives the one the call resets on going idle, so it can still be asked
  // whether the path is open.
  auto handle = session.GetCommHandle();
  Faults([](auto& f) { f.dropAtBlock = 1; });
  uint32_t written = 0;
  ASSERT_EQ(handle->Write("\x02x\x03", 3, written), ERROR_SUCCESS);
  ASSERT_EQ(handle->Write("000\r", 4, written), ERROR_SUCCESS);
  // Reading finds NO CARRIER: the call goes idle and its data path closes.
  char buffer[64];
  // The limit of 50 reads keeps the test from looping forever if the hang-up is not noticed.
  for (int i = 0; i < 50 && handle->IsOpen(); ++i) {
    uint32_t got = 0;
    (void)handle->Read(buffer, sizeof buffer, got);
  }
  EXPECT_FALSE(handle->IsOpen());
  EXPECT_TRUE(session.IsConnected()) << "until the session releases the call";
  session.Disconnect();
  EXPECT_TRUE(HungUp());
}

}  // namespace
}  // namespace plugins::tap
