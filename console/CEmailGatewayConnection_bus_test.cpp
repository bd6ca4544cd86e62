// The console's gateway calls against a stand-in gateway on the private bus that refuses calls
// as a gateway that has decided to end does.
#include "console/CEmailGatewayConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "emailgw/service/test/GatewayStandIn.h"
#include "platform/com/ComError.h"
#include "platform/ipc/ExportedObject.h"

namespace {

// Refuses its first `endingCalls` calls with the ending gateway's answer, then answers.
class EndingGateway : public platform::ipc::ServedObject {
 public:
  EndingGateway(int endingCalls, std::shared_ptr<std::atomic<int>> calls)
      : m_endingCalls(endingCalls), m_calls(std::move(calls)) {}
  platform::ipc::MethodReply Invoke(const platform::ipc::CallContext&, const std::string& method,
                                    const platform::ipc::Args&) override {
    if (++*m_calls <= m_endingCalls)
      return platform::ipc::MethodReply::Failure(
          CO_E_SERVER_STOPPING, "Velumo Email Gateway is ending and did not take the call");
    return platform::ipc::MethodReply::Success({"answered " + method});
  }

 private:
  const int m_endingCalls;
  std::shared_ptr<std::atomic<int>> m_calls;
};

class GatewayConnectionOnBus : public testing::Test {
 protected:
  // A gateway that refuses its first `endingCalls` calls as an ending one does.
  void Serve(int endingCalls) {
    m_gateway = std::make_unique<emailgw::testing::GatewayStandIn>([endingCalls, calls = m_calls] {
      return std::make_shared<EndingGateway>(endingCalls, calls);
    });
  }

  std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<emailgw::testing::GatewayStandIn> m_gateway;
};

// An ending gateway took nothing: the call goes once more, where the bus starts a new gateway
// (here the stand-in answers the second call), rather than showing the refusal in a box.
TEST_F(GatewayConnectionOnBus, ACallRefusedByAnEndingGatewayIsMadeOnceMore) {
  Serve(1);
  CEmailGatewayConnection gateway;
  EXPECT_EQ(gateway.TestSMTPConnection(), "answered TestSMTPConnection");
  EXPECT_EQ(*m_calls, 2);
}

TEST_F(GatewayConnectionOnBus, AGatewayStillEndingAtTheSecondCallIsReported) {
  Serve(3);
  CEmailGatewayConnection gateway;
  try {
    gateway.TestPOP3Connection();
    ADD_FAILURE() << "no error";
  } catch (const platform::com::ComError& e) {
    EXPECT_EQ(e.Error(), CO_E_SERVER_STOPPING);
    EXPECT_EQ(e.Description(), "Velumo Email Gateway is ending and did not take the call");
  }
  EXPECT_EQ(*m_calls, 2);
}

}  // namespace
