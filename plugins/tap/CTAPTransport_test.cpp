/*
 * Runs the transport against the rig's TAP service, from dialling to hanging up. Where a test
 * needs a failure, it sets faults in the service or a dial result, then checks the exception, the
 * status text and what the service received. The expected counts follow from the protocol's three
 * retries, which make four attempts. The transport refers to the fixture's settings, so a test
 * changes them there before it connects.
 */
#include "plugins/tap/CTAPTransport.h"

#include <gtest/gtest.h>

#include "gsm/serial/testing/GsmTestSupport.h"
#include "plugins/tap/TapTestRig.h"

namespace plugins::tap {
namespace {

using tools::tapservice::Page;

class TapTransport : public testing::TapRig {
 protected:
  void SetUp() override {
    TapRig::SetUp();
    Configure(m_settings);
  }

  // The description of what `f` throws, "" when nothing.
  template <class F>
  static std::string Thrown(F&& f) {
    // An exception not derived from CGeneralException escapes from here and fails the test.
    try {
      f();
    } catch (const CGeneralException& e) {
      return e.GetDescription();
    }
    return "";
  }

  CConfigVelumoTapTransport m_settings{m_configError};
};

TEST_F(TapTransport, SendsEachMessageAsATransactionAndCountsThemPerConnection) {
  m_settings.Values().msgsPerConnection = 2;
  CTAPTransport transport(m_settings);
  EXPECT_EQ(transport.GetStatusText(), "Waiting");
  transport.Connect();
  EXPECT_EQ(transport.GetStatusText(), "Connected");
  EXPECT_FALSE(transport.IsDisconnectRequired());
  transport.SendMessage("+44 1234", "Hello\r\nthere");
  EXPECT_FALSE(transport.IsDisconnectRequired());
  // 4 + 1 + 300 + 1 = 306 characters make two blocks, yet they count as one message and reach the
  // service as one page.
  transport.SendMessage("5678", std::string(300, 'x'));
  EXPECT_TRUE(transport.IsDisconnectRequired());
  transport.Disconnect();
  EXPECT_FALSE(transport.IsDisconnectRequired()) << "the count starts again";
  EXPECT_EQ(transport.GetStatusText(), "Waiting");
  EXPECT_TRUE(HungUp());
  EXPECT_EQ(m_service->Pages(),
            (std::vector<Page>{{"441234", "Hello  there"}, {"5678", std::string(300, 'x')}}));
  EXPECT_EQ(m_service->Logoffs(), 1);
  EXPECT_EQ(m_service->LogonPasswords(), std::vector<std::string>{"Secret77"});
}

TEST_F(TapTransport, ABlockRefusedOnceIsSentAgainAndAcceptedAFourthRefusalFails) {
  gsm::testing::EventLogCapture events;
  Faults([](auto& f) { f.blockNaks = 1; });
  CTAPTransport transport(m_settings);
  transport.Connect();
  transport.SendMessage("1", "first");
  EXPECT_EQ(m_service->Pages(), (std::vector<Page>{{"1", "first"}}));
  // The one refusal was followed by another send, so it went to the event log instead of being
  // thrown.
  ASSERT_EQ(events.Texts(3).size(), 1u);
  EXPECT_EQ(events.Texts(3)[0].rfind(
                "CTAPProtocol::SendMessage(ExecuteCommand) - Login requested again (Reply:", 0),
            0u)
      << events.Texts(3)[0];

  Faults([](auto& f) { f.blockNaks = 100; });
  EXPECT_EQ(Thrown([&] { transport.SendMessage("2", "second"); }),
            "CTAPProtocol::SendMessage(ExecuteCommand) - Login requested again (Reply:\x15\r)");
  // Two sends for the first message, refused and then accepted, and four for the second, all
  // refused.
  EXPECT_EQ(m_service->Blocks(), 2 + 4);
  EXPECT_EQ(transport.GetStatusText(), "Connected") << "only a failed first message sets the text";
  transport.Disconnect();
}

TEST_F(TapTransport, ARefusedLoginFailsTheConnectAndLeavesTheCallToDisconnect) {
  Faults([](auto& f) { f.loginNaks = -1; });
  CTAPTransport transport(m_settings);
  EXPECT_EQ(Thrown([&] { transport.Connect(); }),
            "CTAPProtocol::Login(ExecuteCommand) - Login requested again (Reply:\x15\r)");
  // The first log-on and its three retries.
  EXPECT_EQ(m_service->Logons(), 4);
  EXPECT_EQ(transport.GetStatusText(), "TAP Connect Failed");
  // IsConnected speaks of the telephone call, not of the TAP log-on, so the caller must still
  // disconnect after this failure.
  EXPECT_TRUE(transport.IsConnected());
  transport.Disconnect();
  EXPECT_TRUE(HungUp());
}

TEST_F(TapTransport, ASilentServiceFailsAfterFourWakeUps) {
  Faults([](auto& f) { f.silent = true; });
  CTAPTransport transport(m_settings);
  // Nothing arrived, so the reply between the brackets is empty.
  EXPECT_EQ(Thrown([&] { transport.Connect(); }),
            "CTAPProtocol::Login(CommandResponse) - Invalid response ()");
  EXPECT_EQ(transport.GetStatusText(), "TAP Connect Failed");
  transport.Disconnect();
}

TEST_F(TapTransport, AForcedDisconnectOrADroppedLineFailsTheSendAsRejectedOrNot) {
  CTAPTransport transport(m_settings);
  transport.Connect();
  Faults([](auto& f) { f.forceDisconnectAtBlock = true; });
  try {
    transport.SendMessage("1", "x");
    FAIL();
  } catch (const CProtocolException& e) {
    // A forced disconnect is not retried: the first one ends the send.
    EXPECT_EQ(e.GetDescription(),
              "CTAPProtocol::SendMessage(ExecuteCommand) - Force disconnect by remote host");
  }
  EXPECT_EQ(transport.GetStatusText(), "TAP Send Failed");
  transport.Disconnect();

  Faults([](auto& f) { f.dropAtBlock = 1; });
  transport.ClearStatusText();
  transport.Connect();
  EXPECT_THROW(transport.SendMessage("1", "y"), CGeneralException);
  transport.Disconnect();
  EXPECT_TRUE(HungUp());
  // With the call gone the transport itself refuses, before the TAP session is reached.
  EXPECT_EQ(Thrown([&] { transport.SendMessage("1", "z"); }),
            "CTAPTransport::SendMessage - Not connected");
}

TEST_F(TapTransport, ABusyLineFailsTheConnectUntilTheNextOneClearsTheText) {
  DialResult("BUSY");
  CTAPTransport transport(m_settings);
  EXPECT_THROW(transport.Connect(), CTAPIException);
  // This is the telephony session's text: Connect had cleared the TAP one, and the log-on was not
  // reached.
  EXPECT_EQ(transport.GetStatusText(), "Line Busy");
  DialResult("");
  transport.ClearStatusText();
  transport.Connect();
  EXPECT_EQ(transport.GetStatusText(), "Connected");
  transport.Disconnect();
}

TEST_F(TapTransport, TheTraceLogNeverShowsThePassword) {
  gsm::testing::TempDir dir;
  m_settings.Values().enableLogging = true;
  m_settings.Values().logFilePath = dir.File("tap.log");
  {
    CTAPTransport transport(m_settings);
    transport.Connect();
    transport.Disconnect();
  }
  // The block above has ended, so the transport and the log it owns are destroyed before the file
  // is read.
  const std::string log = gsm::testing::ReadTextFile(dir.File("tap.log"));
  // The password's eight characters show as eight asterisks, while the command around them stays
  // readable.
  EXPECT_NE(log.find("TX: <ESC>PG1********<CR>"), std::string::npos) << log;
  EXPECT_NE(log.find("NS: LINECALLSTATE_CONNECTED"), std::string::npos);
  EXPECT_NE(log.find("TR: CTAPSession::Connect Exit"), std::string::npos);
  EXPECT_EQ(log.find("Secret77"), std::string::npos);
}

}  // namespace
}  // namespace plugins::tap
