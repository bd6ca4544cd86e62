// Two gateways (velumo-testemail), each with its own store and bus beside a server of its own, on
// one PostgreSQL queue database, forwarding received SMS to one SMTP peer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emailgw/service/SMSEmailContract.h"
#include "emailgw/service/test/GatewayFixture.h"

namespace {

using namespace gateway_endtoend;

class TwoGateways : public GatewayEndToEnd {
 protected:
  // A relay that answers each DATA 0.1 s late: each forward holds its SMS a while.
  TwoGateways() { AnswerDataLate(100); }
  const platform::db::testing::Peer& DatabasePeer() override {
    return platform::db::testing::kPeers[1];
  }
  // The second gateway: its own store (the queue and the forwarding settings of the first, no
  // e-mail to SMS) and bus, which a server without slots serves.
  void StartSecondGateway() {
    m_secondServer = std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{});
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"EmailGWIncomingEnabled", "1"},
             {"EmailGWOutgoingEnabled", "0"},
             {"EmailGWSmtpServer", "127.0.0.1"},
             {"EmailGWSmtpServerPort", std::to_string(m_smtp->Port())},
             {"EmailGWEmailAddr", "*@gw.example"},
             {"EmailGWIncomingToAddr", "ops@example.com"}}) {
      TestServer::SetRootValue(name, value);
    }
    ASSERT_EQ(tools::testbus::RunProgram({VELUMO_TEST_EMAIL, "-RegServer"}), 0);
    m_secondServer->Start();
    m_secondGateway = std::make_unique<tools::testbus::ChildProcess>(std::vector<std::string>{
        VELUMO_TEST_EMAIL, "--pass-ms", "100", "--mail-ms", "3000", "--client-poll-ms", "50"});
    ASSERT_TRUE(tools::testbus::WaitForBusName(emailgw::kEmailGatewayBusName, kMailWaitMs));
    m_server->Enter();
  }
  void TearDown() override {
    m_secondGateway.reset();
    m_secondServer.reset();
    GatewayEndToEnd::TearDown();
  }

  std::unique_ptr<ServerProcess> m_secondServer;
  std::unique_ptr<tools::testbus::ChildProcess> m_secondGateway;
};

// Each received SMS is forwarded once, by one of the gateways. (Both read the oldest row, mailed
// it and then deleted it, and only one DELETE removed it: 91-97 of 200 SMS were mailed twice.)
TEST_F(TwoGateways, EachReceivedSmsIsMailedOnce) {
  StartSecondGateway();
  constexpr int kTexts = 30;
  for (int n = 1; n <= kTexts; ++n) {
    Execute(m_peer, "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data, Handset) VALUES (" +
                        std::to_string(n) + ", 1, '+4477009001" + std::to_string(10 + n) +
                        "', 'Text " + std::to_string(n) + ".', 1)");
  }
  const auto left = [&] { return CountRows(m_peer, "SMSIncoming"); };
  // Progress: an SMS taken or a mail sent (the two never cancel out).
  EXPECT_TRUE(
      tools::testing::WaitForProgress([&] { return left() == 0 && m_smtp->MailCount() >= kTexts; },
                                      [&] { return int64_t{1000} * m_smtp->MailCount() - left(); }))
      << left() << " SMS left, " << m_smtp->MailCount() << " mails";
  std::map<std::string, int> mailed;
  for (int n = 1; n <= m_smtp->MailCount(); ++n) {
    const auto mail = m_smtp->WaitForMail(n);
    EXPECT_EQ(mail.to, std::vector<std::string>{"ops@example.com"});
    for (int text = 1; text <= kTexts; ++text) {
      if (Has(mail.content, "Text " + std::to_string(text) + ".")) ++mailed[std::to_string(text)];
    }
  }
  std::map<std::string, int> once;
  for (int text = 1; text <= kTexts; ++text) once[std::to_string(text)] = 1;
  EXPECT_EQ(mailed, once);
  EXPECT_EQ(m_smtp->MailCount(), kTexts);
}

}  // namespace
