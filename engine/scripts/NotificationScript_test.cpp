// The notification script in queued mode: a script that ran takes the notification (none is
// stored), one that did not run leaves it stored; it gets its parameters in name order.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "tools/testpeers/LoopbackServer.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using engine::queue::testing::ReadNotifications;
using engine::queue::testing::ReadOutgoing;
using engine::queue::testing::ServerProcess;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

// One reply of the script's web server and the number of notification rows that must remain after
// it.
struct NotificationCase {
  const char* name;
  const char* status;
  size_t stored;
};

class NotificationScript : public testing::TestWithParam<NotificationCase> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(platform::db::testing::kPeers[0]);
    // Fresh tables for each case, so the row count at the end belongs to this case alone.
    engine::queue::testing::RecreateQueueTables(m_peer);
    m_server = std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{1});
  }
  void TearDown() override {
    // Stops the server here only when the test did not get that far, for example after a failed
    // ASSERT.
    if (!m_stopped) {
      EXPECT_TRUE(m_server->StopCleanly());
    }
    m_server.reset();
  }

  engine::queue::testing::ServerEnvironment m_environment;  // outlives the server
  platform::db::testing::Credentials m_peer;
  std::unique_ptr<ServerProcess> m_server;
  bool m_stopped = false;
};

TEST_P(NotificationScript, TakesTheNotificationOnlyWhenItRan) {
  // The lock and the list are declared before the site whose handler refers to them, so they are
  // destroyed after it.
  std::mutex lock;
  std::vector<std::string> requests;
  const std::string status = GetParam().status;
  testpeers::LoopbackServer site([&](testpeers::PeerConnection& c) {
    const std::string request = c.ReadHttpRequest();
    {
      std::lock_guard<std::mutex> hold(lock);
      // Keeps the request line only, up to the first line break; the headers are not compared.
      requests.push_back(request.substr(0, request.find("\r\n")));
    }
    c.Write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  // The settings and the job are in place before Start, so the server has both from its first
  // pass.
  TestServer::SetRootValue("GenSentNotifications", "1");
  TestServer::SetRootValue("UseNotificationScript", "1");
  TestServer::SetRootValue("NotificationScript",
                           "http://127.0.0.1:" + std::to_string(site.Port()) + "/note");
  engine::queue::testing::InsertJobs(m_peer, 1, 1, 1);
  m_server->Start();
  // Waits for the message to be sent first; the request to the script is then awaited separately,
  // because it need not have arrived by then.
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto rows = ReadOutgoing(m_peer);
        return rows.size() == 1 && rows[0].status == jsSent;
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !requests.empty();
  }));
  // The message text and the phone number come from InsertJobs, so the line is compared in pieces
  // around them: first everything before "&Message=".
  EXPECT_EQ(requests[0].substr(0, requests[0].find("&Message=")),
            "GET /note?ErrorCode=0&Handset=1");
  const std::string tail = requests[0].substr(requests[0].find("&OriginalId="));
  EXPECT_EQ(tail.substr(0, tail.find("&PhoneNumber=")), "&OriginalId=1");
  // The protocol version right after the value shows that Type is the last parameter, as name
  // order demands.
  EXPECT_NE(tail.find("&Type=2 HTTP/1.1"), std::string::npos) << tail;
  // The worker stores (or not) right after the script returns; the server's stop waits for it.
  m_stopped = true;
  EXPECT_TRUE(m_server->StopCleanly());
  // Read after the stop, when the outcome is settled: 0 rows for the 200 reply, 1 for the 500.
  EXPECT_EQ(ReadNotifications(m_peer).size(), GetParam().stored);
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
const NotificationCase kCases[] = {{"Ran", "200 OK", 0}, {"DidNotRun", "500 Server Error", 1}};
INSTANTIATE_TEST_SUITE_P(Answers, NotificationScript, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
