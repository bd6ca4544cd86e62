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
};

// Each received SMS is forwarded once, by one of the gateways. (Both read the oldest row, mailed
// it and then deleted it, and only one DELETE removed it: 91-97 of 200 SMS were mailed twice.)
TEST_F(TwoGateways, EachReceivedSmsIsMailedOnce) {
  StartAnotherGateway();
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
