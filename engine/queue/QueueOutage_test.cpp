// Three VelumoServer processes (the test server) on one PostgreSQL queue of their own: one is
// killed while it sends, then the database is stopped for 20 s and started again. Every row is
// sent, none twice except the one in flight at the kill; that row comes back within the liveness
// period; a row held by a live server across the outage is never taken from it; every handset
// sends again after the database's return.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "engine/EngineTypes.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using engine::queue::testing::ServerEnvironment;
using engine::queue::testing::ServerProcess;
using platform::db::testing::Credentials;
using tools::testtransport::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr int kLivenessSeconds = 3;

void Peers(const char* command) {
  const std::string line = std::string(VELUMO_PEERS_SCRIPT) + " " + command + " '" +
                           getenv("VELUMO_TEST_DB_DIR") + "' postgresql";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

bool Settled(const Credentials& peer) {
  try {
    for (const OutgoingRow& row : ReadOutgoing(peer)) {
      if (row.status == jsPending || row.status == jsProcessing) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Per job, the times (CLOCK_MONOTONIC, as steady_clock) its sends began, of every server.
std::map<int32_t, std::vector<Clock::time_point>> Sends(
    const std::vector<std::unique_ptr<ServerProcess>>& servers,
    const std::vector<int32_t>& handsets) {
  std::map<int32_t, std::vector<Clock::time_point>> sends;
  for (const auto& server : servers) {
    server->Enter();
    for (int32_t h : handsets) {
      for (const auto& record : tools::testtransport::ReadSent(h)) {
        sends[record.jobId].push_back(
            Clock::time_point(std::chrono::nanoseconds(record.monotonicNs)));
      }
    }
  }
  return sends;
}

TEST(QueueOutage, KilledServerAndDatabaseOutageLoseNothingAndSendNothingTwice) {
  ServerEnvironment environment;
  const Credentials peer = platform::db::testing::PeerCredentials(platform::db::testing::kPeers[1]);
  engine::queue::testing::RecreateQueueTables(peer);
  // For handset 1 only, and the third server starts once the first two have sent four each: the
  // other handsets drained the queue before a later server's handset 1 had sent four.
  engine::queue::testing::InsertJobs(peer, 1, 300, 1);
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int s = 0; s < 3; ++s) {
    servers.push_back(
        std::make_unique<ServerProcess>(peer, std::vector<int32_t>{1, 2}, kLivenessSeconds));
  }
  // Server 0 is killed while its handset 1 sends; server 1 holds a send across the outage.
  servers[0]->Script(1, "ok\nok\nok\nhold\n");
  servers[1]->Script(1, "ok\nok\nok\nhold\n");
  servers[0]->Start();
  servers[1]->Start();
  int32_t inFlight = 0, held = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto* slot : {&inFlight, &held}) {
          ServerProcess& server = *servers[slot == &inFlight ? 0 : 1];
          server.Enter();
          const auto sent = tools::testtransport::ReadSent(1);
          if (sent.size() >= 4) *slot = sent[3].jobId;
        }
        return inFlight != 0 && held != 0;
      },
      std::chrono::seconds(30)));
  servers[2]->Start();
  servers[0]->Kill();

  // More work, and the database goes away while it is being sent.
  engine::queue::testing::InsertJobs(peer, 301, 300);
  Peers("halt");
  std::this_thread::sleep_for(std::chrono::seconds(20));
  Peers("resume");
  const auto back = Clock::now();

  // The killed server's row comes back; the live server's held row stays claimed by it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto sends = Sends(servers, {1, 2});
        const auto it = sends.find(inFlight);
        return it != sends.end() && it->second.size() == 2;
      },
      std::chrono::seconds(60)));
  EXPECT_LT(Clock::now() - back, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::seconds(2 * kLivenessSeconds));
  for (const OutgoingRow& row : ReadOutgoing(peer)) {
    if (row.id == held) {
      EXPECT_EQ(row.status, jsProcessing);
    }
  }
  servers[1]->Enter();
  tools::testtransport::WriteControlFile(1, "release", "");

  // Work for each handset number after the return: every live handset takes some.
  engine::queue::testing::InsertJobs(peer, 601, 100, 1);
  engine::queue::testing::InsertJobs(peer, 701, 100, 2);
  ASSERT_TRUE(WaitUntil([&] { return Settled(peer); }, std::chrono::seconds(60)));
  for (size_t s = 1; s < servers.size(); ++s) EXPECT_TRUE(servers[s]->StopCleanly());

  std::map<int32_t, size_t> times;
  for (const auto& [id, began] : Sends(servers, {1, 2})) times[id] = began.size();
  std::map<int32_t, size_t> expected;
  for (int32_t id = 1; id <= 800; ++id) expected[id] = id == inFlight ? 2 : 1;
  EXPECT_EQ(times, expected);
  for (size_t s = 1; s < servers.size(); ++s) {
    servers[s]->Enter();
    for (int32_t h : {1, 2}) {
      bool sendsAgain = false;
      for (const auto& record : tools::testtransport::ReadSent(h)) {
        const Clock::time_point began{std::chrono::nanoseconds(record.monotonicNs)};
        sendsAgain |= began > back && began - back < std::chrono::seconds(60);
      }
      EXPECT_TRUE(sendsAgain) << "server " << s << " handset " << h;
    }
  }
  for (const OutgoingRow& row : ReadOutgoing(peer)) EXPECT_EQ(row.status, jsSent) << row.id;
}

}  // namespace
