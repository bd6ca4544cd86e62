// The gateway's client object and the e-mail-to-SMS processor on it, against the server on a
// private bus (the test server, direct mode): a text longer than the server takes is refused
// before it is made, in the words the server answers for it, so the sender's report reads as it
// did when the whole text went over the bus to be refused there.
#include "emailgw/service/CEmailGWClient.h"

#include <gtest/gtest.h>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/processor/COutgoingSMSProcessor.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/config/CConfigVelumoClientOnly.h"
#include "foundation/util/StringUtils.h"
#include "gsm/pdu/SubmitParts.h"
#include "platform/com/ComError.h"
#include "platform/mail/MailParser.h"
#include "tools/testpeers/SmtpPeer.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using tools::testtransport::TestServer;

class EmailGWClientOnBus : public testing::Test {
 protected:
  void SetUp() override {
    TestServer::EnableTestSlot(1);
    tools::testtransport::ResetControl(1);
    m_server.Start();
    ASSERT_TRUE(engine::SMSEngineProxy::Open(m_proxy).Ok());
  }
  // The server's own answer to a text of `bytes` bytes.
  platform::ipc::Status ServerAnswer(size_t bytes) {
    int32_t id = 0;
    return m_proxy->SendMessage("447700900123", std::string(bytes, 'x'), mtTextMessage, 0, id);
  }
  int32_t Queued() {
    int32_t count = -1;
    EXPECT_TRUE(m_proxy->NumberOfQueuedOutgoingMsgs(count).Ok());
    return count;
  }

  TestServer m_server;
  std::unique_ptr<engine::SMSEngineProxy> m_proxy;
};

TEST_F(EmailGWClientOnBus, ATextLongerThanTheServerTakesIsRefusedInTheServersWords) {
  CEmailGWClient client;
  for (size_t bytes : {kMaxPayloadLength + 1, size_t{10u << 20}}) {
    SCOPED_TRACE(bytes);
    const platform::ipc::Status server = ServerAnswer(bytes);
    ASSERT_EQ(server.hr, E_INVALIDARG);
    try {
      client.CheckTextLength(bytes);
      ADD_FAILURE() << "not refused";
    } catch (const platform::com::ComError& e) {
      EXPECT_EQ(e.Error(), server.hr);
      EXPECT_EQ(e.Description(), server.description);
    }
  }
  EXPECT_NO_THROW(client.CheckTextLength(kMaxPayloadLength));
  EXPECT_EQ(Queued(), 0);
}

// A mail of 10 MiB of text: the report to its sender holds the server's refusal of the whole
// text, and nothing reached the server's queue or a slot.
TEST_F(EmailGWClientOnBus, TheSenderOfATooLongTextGetsTheServersRefusal) {
  testpeers::SmtpPeer reports;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"EmailGWOutgoingExtractNumberFromToAddr", "1"},
           {"EmailGWOutgoingSMSTemplate", "<EmailBody>"},
           {"EmailGWSmtpServer", "127.0.0.1"},
           {"EmailGWSmtpServerPort", std::to_string(reports.Port())}}) {
    TestServer::SetRootValue(name, value);
  }
  std::string errorText;
  CEmailGWConfiguration config(errorText);
  config.Load();
  CConfigVelumoClientOnly clientConfig(errorText);
  CEmailGWAccessControl access;
  access.Load(config);
  COutgoingSMSProcessor processor(config, clientConfig, access, CEmailGWClient::Factory());
  const std::string body(10u << 20, 'a');
  EXPECT_TRUE(processor.ReceiveMessage(
      "", "From: jo@example.com\r\nTo: 447700900123@gw.example\r\nSubject: long\r\n\r\n" + body));
  platform::ipc::Status server = ServerAnswer(body.size());
  platform::mail::ParsedMail report;
  ASSERT_TRUE(platform::mail::ParseMail(reports.WaitForMail(1, 60000).content, report));
  EXPECT_EQ(report.to, "jo@example.com");
  // The report's lines end in CR LF.
  EXPECT_NE(report.textBody.find("\r\nError:\r\n" + ReplaceAll(server.description, "\n", "\r\n") +
                                 "\r\n"),
            std::string::npos)
      << report.textBody;
  EXPECT_EQ(Queued(), 0);
  EXPECT_TRUE(tools::testtransport::ReadSent(1).empty());
}

}  // namespace
