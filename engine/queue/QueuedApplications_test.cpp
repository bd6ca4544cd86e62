// Applications on the queue tables of several servers (test servers whose test transports
// answer at once and leave a delivery report for each message): notifications taken through the
// client library by four applications, the deletes of applications that empty the table with
// their own statements, and the Ids of jobs that two applications post while the servers'
// clean-up deletes the older sent rows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/CClientNotificationQueue.h"
#include "client/CClientOutgoingQueue.h"
#include "engine/queue/testing/NotificationApplication.h"
#include "engine/queue/testing/QueueChecks.h"
#include "engine/queue/testing/QueuePeerTest.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "platform/com/ComError.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::queue::testing::CountRows;
using engine::queue::testing::DeletingApplication;
using engine::queue::testing::NotificationApplication;
using engine::queue::testing::NotificationRows;
using engine::queue::testing::ServerEnvironment;
using engine::queue::testing::ServerProcess;
using engine::queue::testing::TakenOtherThanOnce;
using platform::db::testing::Credentials;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

// An application on a thread of its own that posts its jobs through the client library, then
// takes the notifications of its source type through it as fast as it can until Finish.
class LibraryApplication {
 public:
  LibraryApplication(const Credentials& peer, int32_t jobs)
      : m_thread([this, peer, jobs] { Run(peer, jobs); }) {}
  ~LibraryApplication() {
    m_finishing = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int32_t Posted() const { return m_posted; }
  // Takes what is left; what it took, and the Ids it got for its jobs. Failures are the test's.
  NotificationApplication::Taken Finish(std::vector<int32_t>& ids) {
    m_finishing = true;
    if (m_thread.joinable()) m_thread.join();
    EXPECT_EQ(m_error, "");
    ids.insert(ids.end(), m_ids.begin(), m_ids.end());
    return m_taken;
  }

 private:
  void Run(const Credentials& peer, int32_t jobs) {
    CDBConnectionDispensor dispensor;
    dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
    CClientOutgoingQueue outgoing(&dispensor);
    CClientNotificationQueue notifications(&dispensor);
    try {
      for (int32_t n = 0; n < jobs; ++n, ++m_posted) {
        m_ids.push_back(outgoing.AddJob("+447700900" + std::to_string(100 + n % 900), 1, "job", 0,
                                        JobSource{1, "application", "Application"}));
      }
      for (bool last = false; !last;) {
        last = m_finishing;
        std::pair<int32_t, int32_t> read;
        while (notifications.GetNextNotification(0, 1, [&](const ClientNotificationRow& row) {
          read = {row.originalId, row.type};
        })) {
          ++m_taken[read];
        }
      }
    } catch (const platform::com::ComError& e) {
      m_error = e.Description();
    }
  }

  std::atomic<bool> m_finishing{false};
  std::atomic<int32_t> m_posted{0};
  std::vector<int32_t> m_ids;  // the thread's until it ends
  NotificationApplication::Taken m_taken;
  std::string m_error;
  std::thread m_thread;
};

class QueuedApplications : public engine::queue::testing::QueuePeerTest<std::tuple<Peer, int>> {
 protected:
  // The servers, two test transports each, with delivery reports and sent and delivery
  // notifications, each registered on the queue database.
  void StartServers() {
    const int count = std::get<1>(GetParam());
    for (int s = 0; s < count; ++s) {
      m_servers.push_back(std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{1, 2}));
      for (const char* value :
           {"UseDeliveryReports", "GenDeliveryReports", "GenSentNotifications"}) {
        TestServer::SetRootValue(value, "1");
      }
      m_servers.back()->Start();
    }
    ASSERT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSQueueOwners") == count; }));
  }
  bool Settled() { return CountRows(m_peer, "SMSOutgoing", "Status IN (0, 1, 9)") == 0; }
  void StopServers() {
    for (auto& server : m_servers) EXPECT_TRUE(server->StopCleanly());
  }

  std::vector<std::unique_ptr<ServerProcess>> m_servers;
};

// Four applications post their jobs and take the notifications through the client library
// while the servers store them: each job's sent and delivery notifications are taken exactly
// once, and the Ids of the jobs are all different. (A server stored a notification under an Id
// that another server's notification had had until an application took it; a second
// application that had read that older row then deleted the new one by its Id and took it as
// its own: one notification taken twice, another never, with no error anywhere.)
// VELUMO_NOTIFICATION_ROWS sets the number of jobs (default 2000).
TEST_P(QueuedApplications, EveryNotificationIsTakenOnceByFourLibraryApplications) {
  const int32_t rows = NotificationRows(2000);
  constexpr int32_t kApplications = 4;
  StartServers();
  std::vector<std::unique_ptr<LibraryApplication>> applications;
  for (int a = 0; a < kApplications; ++a) {
    applications.push_back(std::make_unique<LibraryApplication>(m_peer, rows / kApplications));
  }
  const auto posted = [&] {
    int32_t all = 0;
    for (const auto& application : applications) all += application->Posted();
    return all;
  };
  const bool done = WaitUntil([&] { return posted() == rows && Settled(); },
                              std::chrono::seconds(60 + rows / 10));
  StopServers();
  std::vector<int32_t> ids;
  NotificationApplication::Taken taken;
  for (auto& application : applications) {
    for (const auto& [key, count] : application->Finish(ids)) taken[key] += count;
  }
  EXPECT_TRUE(done) << posted() << " jobs posted, "
                    << CountRows(m_peer, "SMSOutgoing", "Status IN (0, 1, 9)") << " not settled";
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), static_cast<size_t>(rows));
  NotificationApplication::Taken once;
  for (int32_t id : ids) {
    once[{id, ntMessageSent}] = 1;
    once[{id, ntDeliveryReport}] = 1;
  }
  EXPECT_EQ(TakenOtherThanOnce(once, taken), "");
  EXPECT_EQ(CountRows(m_peer, "SMSNotifications"), 0);
}

// Applications that empty SMSNotifications with their own statements, in the three forms they
// use (every row, the Ids read, by OriginalId), beside one that takes through the client
// library, while the servers store: no application's statement fails, and every notification is
// stored (deleted or still there). (MariaDB: "Deadlock found when trying to get lock" at the
// applications' deletes with two servers and more, none with one.)
// VELUMO_NOTIFICATION_ROWS sets the number of jobs (default 2000).
TEST_P(QueuedApplications, ApplicationsDeletingInEveryFormNeverDeadlock) {
  const int32_t rows = NotificationRows(2000);
  StartServers();
  std::vector<std::unique_ptr<DeletingApplication>> deleting;
  for (const DeletingApplication::Form form :
       {DeletingApplication::Form::kEveryRow, DeletingApplication::Form::kIdsRead,
        DeletingApplication::Form::kByOriginalId}) {
    deleting.push_back(std::make_unique<DeletingApplication>(m_peer, form, false));
  }
  LibraryApplication library(m_peer, 0);
  engine::queue::testing::InsertJobs(m_peer, 1, rows);
  const bool done = WaitUntil([&] { return Settled(); }, std::chrono::seconds(60 + rows / 10));
  StopServers();
  std::string failures;
  int32_t deleted = 0;
  for (auto& application : deleting) deleted += application->Finish(failures);
  std::vector<int32_t> none;
  for (const auto& [key, count] : library.Finish(none)) deleted += count;
  EXPECT_TRUE(done);
  EXPECT_EQ(failures, "");
  EXPECT_EQ(deleted + CountRows(m_peer, "SMSNotifications"), 2 * rows);
}

INSTANTIATE_TEST_SUITE_P(PeersAndServers, QueuedApplications,
                         ::testing::Combine(::testing::ValuesIn(kPeers), ::testing::Values(2, 3)),
                         [](const auto& i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  std::to_string(std::get<1>(i.param)) + "_servers";
                         });

// A job's Id of the client library, held between its choice and the insert while another
// application's jobs are posted (in a process of its own), sent, and the older of them deleted
// by the newer one's clean-up.
class HeldJobQueue : public CClientOutgoingQueue {
 public:
  using CClientOutgoingQueue::CClientOutgoingQueue;
  std::function<void()> whileHeld;

 protected:
  void AfterIdRead() override {
    if (whileHeld) std::exchange(whileHeld, nullptr)();
  }
};

using QueuedApplicationJobs = engine::queue::testing::QueuePeerTest<>;

// The Ids that another application's client, in a process of its own, printed for `count` jobs.
std::vector<int32_t> PostFromAnotherProcess(int count) {
  // The broker is not asked: the client reads the server's store directly.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velumo-test-bus", 1);
  tools::testbus::SpawnOptions options;
  options.captureOutput = true;
  tools::testbus::ChildProcess probe({VELUMO_CLIENT_PROBE, "send", std::to_string(count)}, options);
  std::istringstream lines(probe.ReadOutput());
  int code = -1;
  EXPECT_TRUE(probe.WaitForExit(60000, code));
  EXPECT_EQ(code, 0);
  std::vector<int32_t> ids;
  for (std::string line; std::getline(lines, line);) ids.push_back(std::atoi(line.c_str()));
  return ids;
}

// Two applications post jobs through the client library while a server sends them: an Id one
// application got is never given to the other's job, although the job that had it was sent and
// deleted as an older sent row before the second application's insert. (The second one had read
// MAX(Id) before the first one's insert, and its insert found the Id free again: two jobs of two
// applications with one Id, their notifications told apart by nothing.)
TEST_P(QueuedApplicationJobs, TwoApplicationsJobsNeverShareAnIdAcrossTheCleanUp) {
  ServerProcess server(m_peer, {1});
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSQueueOwners") == 1; }));
  server.Enter();
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(m_peer.dsn, m_peer.user, m_peer.password);
  HeldJobQueue held(&dispensor);
  std::vector<int32_t> others;
  held.whileHeld = [&] {
    for (int job = 0; job < 2; ++job) {
      const std::vector<int32_t> ids = PostFromAnotherProcess(1);
      ASSERT_EQ(ids.size(), 1u);
      others.push_back(ids.front());
      ASSERT_TRUE(WaitUntil([&] {
        return CountRows(m_peer, "SMSOutgoing",
                         "Id=" + std::to_string(ids.front()) + " AND Status=2") == 1;
      }));
    }
    // The newer sent job's clean-up deleted the older one.
    ASSERT_TRUE(WaitUntil([&] {
      return CountRows(m_peer, "SMSOutgoing", "Id=" + std::to_string(others.front())) == 0;
    }));
  };
  const int32_t id = held.AddJob("+447700900123", 1, "held", 0, JobSource{1, "held", ""});
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(std::set<int32_t>({id, others[0], others[1]}).size(), 3u)
      << id << " is the Id of the other application's job " << others[0] << " or " << others[1];
  EXPECT_TRUE(WaitUntil([&] { return held.GetJobStatus(id) == jsSent; }));
  EXPECT_TRUE(server.StopCleanly());
}

INSTANTIATE_TEST_SUITE_P(Peers, QueuedApplicationJobs, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
