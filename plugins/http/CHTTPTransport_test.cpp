// The HTTP transport on two fake gateways: outcomes, the rejected flag, the status text, the
// reference of Unicode and data messages, and texts cut to the gateway's limits.

#include "plugins/http/CHTTPTransport.h"

#include <gtest/gtest.h>

#include "foundation/errors/CGeneralException.h"
#include "plugins/http/CConfigVelumoHTTPTransport.h"
#include "plugins/http/GatewayStatus.h"
#include "plugins/http/GatewayTestFixture.h"

namespace plugins::http {
namespace {

class HttpTransport : public testing::GatewayFixture {
 protected:
  HttpTransport() : m_settings(m_error), m_transport(m_settings, {2000, 5000}) {
    m_settings.m_sUsername = "velumo";
    m_settings.m_sPassword = "secret";
    m_settings.m_sPrimaryGateway = m_primary.Address();
    m_settings.m_sBackupGateway = m_backup.Address();
    m_settings.m_sFromAddress = "DORVIK";
    m_settings.m_nMaxConcatMsgs = 1;
    m_transport.Connect();
  }
  // The reference, or the failure's text.
  std::string Send(int32_t type, const std::string& data = "Hi", const std::string& udh = "") {
    m_rejected = true;
    try {
      return m_transport.SendMessage("7", type, "447700900123", data, 0, udh, m_rejected, m_cut);
    } catch (const CGeneralException& e) {
      return "failed: " + e.GetDescription();
    }
  }
  void BothGateways(const std::string& outcome) {
    m_primary.SetMode(outcome);
    m_backup.SetMode(outcome);
  }

  std::string m_error;
  CConfigVelumoHTTPTransport m_settings;
  CHTTPTransport m_transport;
  bool m_rejected = false;
  std::string m_cut;
};

TEST_F(HttpTransport, ASuccessAnswersTheReferenceAndReady) {
  EXPECT_EQ(m_transport.GetStatusText(), "");
  m_primary.Next("raw:ID:12345");
  EXPECT_EQ(Send(1), "12345");
  EXPECT_FALSE(m_rejected);
  EXPECT_EQ(m_transport.GetStatusText(), "Ready");
}

TEST_F(HttpTransport, EveryStatusGivesItsReasonAndOnlyRejectionsSetTheFlag) {
  for (int code = kStatusNoUsername; code <= kStatusAccountExists; ++code) {
    const std::string name = StatusName(code);
    if (name.empty()) continue;
    m_transport.SetStatusText("");
    BothGateways("reject:" + name);
    EXPECT_EQ(Send(1),
              "failed: CHTTPTransport::SendMessage - Send Failed, Reason: " + StatusReason(code))
        << name;
    EXPECT_EQ(m_rejected, IsRejectedStatus(code)) << name;
    EXPECT_EQ(m_transport.GetStatusText(), IsRejectedStatus(code) ? "Ready" : StatusReason(code))
        << name;
  }
  BothGateways("refuse");
  EXPECT_EQ(Send(1), "failed: CHTTPTransport::SendMessage - Send Failed, Reason: Connection Error");
  EXPECT_FALSE(m_rejected);
  BothGateways("raw:Session ID: 4");
  EXPECT_EQ(Send(1), "failed: CHTTPTransport::SendMessage - Send Failed, Reason: Connection Error")
      << "a page that merely contains the marker";
}

TEST_F(HttpTransport, RecipientLinesOfUnicodeAndDataMessages) {
  struct Case {
    int32_t type;
    std::string reply;
    std::string outcome;
    bool rejected;
  };
  const Case cases[] = {
      {2, "447700900123,ID:9", "", false},
      {3, "447700900123,ID:9", "", false},
      {2, "1,ID:5\\n2,ERR: INVALID_NUMBER", "5", false},
      {2, "1,ERR: INVALID_NUMBER\\n2,ID:6",
       "failed: CHTTPTransport::SendMessage - Send Failed, Reason: Invalid Number", true},
      {2, "447700900123,ERR: INVALID_NUMBER",
       "failed: CHTTPTransport::SendMessage - Send Failed, Reason: Invalid Number", true},
      {3, "447700900123,ERR: INSUFFICIENT_CREDIT",
       "failed: CHTTPTransport::SendMessage - Send Failed, Reason: Insufficient Credit", false},
      {2, "ERR: INVALID_NUMBER",
       "failed: CHTTPTransport::SendMessage - Send Failed, Reason: Invalid Number", true},
  };
  for (const Case& c : cases) {
    m_primary.Next("raw:" + c.reply);
    EXPECT_EQ(Send(c.type, "0048", "0500"), c.outcome) << c.reply;
    EXPECT_EQ(m_rejected, c.rejected) << c.reply;
  }
}

TEST_F(HttpTransport, TheMaximumNumberOfPartsAndTheJobIdGoIntoTheForm) {
  m_settings.m_nMaxConcatMsgs = 3;
  Send(1);
  Send(2, "0048");
  Send(3, "48", "0500");
  const auto forms = m_primary.Requests();
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_NE(forms[0].find("&text=Hi&userkey=7&maxconcat=3"), std::string::npos) << forms[0];
  EXPECT_NE(forms[1].find("&type=2&hex=0048&userkey=7&maxconcat=3"), std::string::npos) << forms[1];
  EXPECT_TRUE(forms[2].ends_with("&type=3&udh=0500&ud=48&userkey=7")) << forms[2];
}

TEST_F(HttpTransport, ACutTextIsReportedNotHidden) {
  EXPECT_EQ(Send(1, std::string(1000, 'x')), "1");
  EXPECT_EQ(m_cut, "text cut from 1000 to 800 characters");
  auto record = m_events.Next();
  ASSERT_TRUE(record);
  EXPECT_NE(record->text.find("Job 7: text cut from 1000 to 800 characters"), std::string::npos)
      << record->text;
  Send(1, "short");
  EXPECT_EQ(m_cut, "");
}

TEST_F(HttpTransport, SendingWhileNotConnectedFails) {
  m_transport.Disconnect();
  EXPECT_FALSE(m_transport.IsConnected());
  EXPECT_EQ(Send(1), "failed: CHTTPTransport::SendMessage - Not connected");
  EXPECT_FALSE(m_rejected);
  EXPECT_EQ(Count(m_primary), 0u);
}

TEST(HttpTransportTimeouts, AGatewayExchangeEndsWithinAMinute) {
  // Requests waited up to 300 s, so a silent gateway held the slot 5 minutes per attempt
  // (10 with a silent backup) before the message went anywhere.
  std::string error;
  CConfigVelumoHTTPTransport settings(error);
  CHTTPTransport transport(settings);
  EXPECT_LE(transport.Service().Proxy().GetTimeouts().totalMs, 60000u);
}

}  // namespace
}  // namespace plugins::http
