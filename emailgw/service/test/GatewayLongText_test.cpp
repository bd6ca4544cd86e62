// A text longer than the server takes on the client library's queue road, where the gateway
// writes SMSOutgoing itself and the table (SQLite) stores any length: the row held the whole
// text, 10 MiB; now it holds the start that fits, which is all a slot can send of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "emailgw/service/test/GatewayFixture.h"
#include "gsm/pdu/SubmitParts.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using namespace gateway_endtoend;

class GatewayLongText : public GatewayEndToEnd {
 protected:
  std::vector<std::pair<std::string, std::string>> MoreSettings() override {
    return {{"EmailGWOutgoingSMSTemplate", "<EmailBody>"}};
  }
};

TEST_F(GatewayLongText, TheQueueTableGetsTheStartThatFits) {
  const std::string path = "/tmp/velumo-e2e-long-" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary)
      << "From: jo@example.com\r\nTo: 447700900061@gw.example\r\nSubject: long\r\n\r\n"
      << std::string((10u << 20) - 1000, 'a') << "\r\n";
  EXPECT_EQ(
      Swaks({"--from", "jo@example.com", "--to", "447700900061@gw.example", "--data", "@" + path}),
      0);
  unlink(path.c_str());
  std::vector<tools::testtransport::SentRecord> sent;
  ASSERT_TRUE(WaitUntil([&] {
    m_server->Enter();
    sent = tools::testtransport::ReadSent(1);
    const auto more = tools::testtransport::ReadSent(2);
    sent.insert(sent.end(), more.begin(), more.end());
    return !sent.empty();
  }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].phoneNumber, "447700900061");
  // Its length first: a failure does not print 10 MiB.
  ASSERT_EQ(sent[0].userData.size(), kMaxPayloadLength);
  EXPECT_EQ(sent[0].userData, std::string(kMaxPayloadLength, 'a'));
}

}  // namespace
