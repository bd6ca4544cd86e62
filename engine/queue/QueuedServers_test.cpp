// VelumoServer processes (the test server, with the test transport or on simulated modems) on one
// queue table: the queued road through the engine, several servers racing for rows, a server
// killed in the middle of a queue, and notifications taken by an application while they are
// stored.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "engine/client/SMSEngineProxy.h"
#include "engine/queue/QueuedOutgoingJobs.h"
#include "engine/queue/testing/NotificationApplication.h"
#include "engine/queue/testing/QueueChecks.h"
#include "engine/queue/testing/QueuePeerTest.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "platform/paths/Paths.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using engine::queue::testing::EveryModemListed;
using engine::queue::testing::IdentityOf;
using engine::queue::testing::NotificationApplication;
using engine::queue::testing::NotificationRows;
using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using engine::queue::testing::ServerEnvironment;
using engine::queue::testing::ServerProcess;
using engine::queue::testing::TakenOtherThanOnce;
using engine::queue::testing::UseQueue;
using platform::db::testing::Credentials;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using platform::eventlog::testing::EventLogCapture;
using platform::eventlog::testing::EventRecord;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

bool Settled(const Credentials& peer) {
  for (const OutgoingRow& row : ReadOutgoing(peer)) {
    if (row.status == jsPending || row.status == jsProcessing) return false;
  }
  return true;
}

// Settled, and the last job's sent result has also deleted the older sent rows (a statement of
// its own, after the status).
bool SettledAndTidied(const Credentials& peer) {
  int sent = 0;
  for (const OutgoingRow& row : ReadOutgoing(peer)) {
    if (row.status == jsPending || row.status == jsProcessing) return false;
    sent += row.status == jsSent ? 1 : 0;
  }
  return sent <= 1;
}

// The soak's figures: notifications expected, taken, taken more than once and never taken.
void PrintNotificationFigures(const char* peer, int32_t jobs,
                              const NotificationApplication::Taken& expected,
                              const NotificationApplication::Taken& taken, double seconds) {
  int seen = 0;
  int duplicates = 0;
  for (const auto& [key, count] : taken) {
    seen += count;
    duplicates += expected.count(key) ? count - 1 : count;
  }
  int lost = 0;
  for (const auto& [key, count] : expected) lost += taken.count(key) ? 0 : 1;
  std::printf("%s: %d jobs, %zu notifications expected, %d taken, %d duplicates, %d lost, %.1f s\n",
              peer, jobs, expected.size(), seen, duplicates, lost, seconds);
}

using QueuedServers = engine::queue::testing::QueuePeerTest<>;

TEST_P(QueuedServers, SendsRetriesAndSettlesThroughTheEngine) {
  engine::queue::testing::InsertJobs(m_peer, 1, 5, 1);
  engine::queue::testing::Execute(m_peer, "UPDATE SMSOutgoing SET Type=7 WHERE Id=4");
  ServerProcess server(m_peer, {1});
  UseQueue(m_peer, 2);
  server.Script(1, "ok\ncomms\nok\ncms:28\ncms:28\n");
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return SettledAndTidied(m_peer); }));
  std::unique_ptr<engine::SMSEngineProxy> engine;
  ASSERT_TRUE(engine::SMSEngineProxy::Open(engine).Ok());

  // Job 2 sent at its second attempt, job 3 refused twice (the limit), job 4 of no valid type;
  // each sent job deleted the older sent rows.
  const std::vector<OutgoingRow> rows = ReadOutgoing(m_peer);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (OutgoingRow{3, jsErrNumberInvalid, 1, 2, 0}));
  EXPECT_EQ(rows[1], (OutgoingRow{4, jsInvalidJobType, 1, 0, -1}));
  EXPECT_EQ(rows[2].id, 5);
  EXPECT_EQ(rows[2].status, jsSent);
  std::map<int32_t, int> sends;
  server.CountSends(sends);
  EXPECT_EQ(sends, (std::map<int32_t, int>{{1, 1}, {2, 2}, {3, 2}, {5, 1}}));

  struct StatusCase {
    int32_t id;
    EnumJobStatus status;
  };
  for (const StatusCase& c : {StatusCase{1, jsSent}, StatusCase{3, jsErrNumberInvalid},
                              StatusCase{4, jsInvalidJobType}, StatusCase{5, jsSent}}) {
    EnumJobStatus status = jsPending;
    EXPECT_TRUE(engine->GetSendStatus(c.id, status).Ok());
    EXPECT_EQ(status, c.status) << c.id;
  }
  EnumJobStatus status = jsPending;
  EXPECT_EQ(engine->GetSendStatus(6, status).hr, E_INVALIDARG);  // never given out
  EXPECT_EQ(engine->GetSendStatus(0, status).hr, E_INVALIDARG);

  // A job posted through the engine goes into the table and is sent from there.
  int32_t id = 0;
  ASSERT_TRUE(engine->SendMessage("07700 900123", "through the engine", 1, 0, id).Ok());
  EXPECT_EQ(id, 6);
  EXPECT_TRUE(
      WaitUntil([&] { return engine->GetSendStatus(id, status).Ok() && status == jsSent; }));
  int32_t count = -1;
  EXPECT_TRUE(engine->NumberOfQueuedOutgoingMsgs(count).Ok());
  EXPECT_EQ(count, 0);
  // Types other than 1-3 get their Id and end at the worker. (Refused with E_INVALIDARG.)
  for (int32_t type : {0, 4}) {
    ASSERT_TRUE(engine->SendMessage("07700 900123", "no such type", type, 0, id).Ok()) << type;
    EXPECT_TRUE(WaitUntil([&] {
      return engine->GetSendStatus(id, status).Ok() && status == jsInvalidJobType;
    })) << type;
  }

  engine::queue::testing::Execute(
      m_peer, "INSERT INTO SMSIncoming (Id, Type, PhoneNumber, Data) VALUES (1, 1, '1', 'x')");
  EXPECT_TRUE(engine->NumberOfQueuedIncomingMsgs(count).Ok());
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(engine->PurgeIncomingMsgQueue().Ok());
  EXPECT_TRUE(engine->NumberOfQueuedIncomingMsgs(count).Ok());
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(engine->PurgeOutgoungMsgQueue().Ok());
  EXPECT_EQ(ReadOutgoing(m_peer), std::vector<OutgoingRow>{});
  // Stopped with SIGTERM while the client still holds it: it ends cleanly all the same.
  EXPECT_TRUE(server.StopCleanly());
  engine.reset();
}

// A kept-outcomes file of 100,000 valid-looking records of the server's data source (their rows
// long gone) and three of another data source. Such a file took minutes to the bus name and a
// gigabyte, and its stop wrote one event-log record a record. Now the server writes at most the
// bound before it claims, says the rest once with a count, names the other data source's
// records as such in one record at the stop, and stops.
TEST_P(QueuedServers, ALargeKeptOutcomesFileLeavesStartAndStopBounded) {
  constexpr int kRecords = 100000;
  engine::queue::testing::InsertJobs(m_peer, 1, 3, 1);
  ServerProcess server(m_peer, {1});
  server.Enter();
  ASSERT_TRUE(platform::paths::EnsureDir(platform::paths::StateDir()));
  const auto encode = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += c <= 0x20 || c == '%' || c == 0x7f ? std::string(hex) : std::string(1, char(c));
    }
    return out;
  };
  {
    std::ofstream out(platform::paths::StateDir() + "/kept-outcomes");
    for (int i = 1; i <= 3; ++i)
      out << "K 1 " << i << " 2 1 0 -1 gone/1/" << i << " Other%20DSN u\n";
    for (int i = 0; i < kRecords; ++i) {
      out << "K 1 " << 1000000 + i << " 2 1 0 -1 gone/1/" << i << " " << encode(m_peer.dsn) << " "
          << encode(m_peer.user) << "\n";
    }
  }
  EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  server.Start();
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  // The bound's writes come before the first claim: a generous wait, no measure of speed.
  ASSERT_TRUE(WaitUntil([&] { return Settled(m_peer); }, std::chrono::seconds(300)));
  std::map<int32_t, int> sends;
  server.CountSends(sends);
  EXPECT_EQ(sends, (std::map<int32_t, int>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_TRUE(server.StopCleanly());

  int pastBound = 0, named = 0, summaries = 0, other = 0;
  // Up to the stop's record of the other data source, the last the server writes.
  std::vector<EventRecord> records;
  for (bool stopSaid = false; !stopSaid;) {
    const auto record = events.Next();
    if (!record) break;
    stopSaid = record->text.find("which this server does not use") != std::string::npos;
    records.push_back(*record);
  }
  for (const EventRecord& record : events.Drain()) records.push_back(record);
  for (const EventRecord& record : records) {
    const std::string& text = record.text;
    pastBound += text.find(std::to_string(kRecords + 3 - 1000) +
                           " outcomes of SMSOutgoing kept in ") != std::string::npos &&
                 text.find("are past the 1000 ") != std::string::npos;
    named += text.find("is not recorded: the row no longer exists") != std::string::npos;
    summaries +=
        text.find(std::to_string(1000 - 3 - 10) + " further outcomes") != std::string::npos;
    other += text.find(
                 "belong to the data source \"Other DSN\" (user \"u\"), which this server "
                 "does not use") != std::string::npos;
    EXPECT_EQ(text.find("when the server starts again"), std::string::npos) << text;
  }
  EXPECT_EQ(pastBound, 1);
  EXPECT_EQ(named, 10);
  EXPECT_EQ(summaries, 1);
  EXPECT_EQ(other, 1);
  EXPECT_LT(records.size(), 100u);
}

// Eight handsets send while an application takes the sent notifications as fast as it can:
// each job's notification is stored and taken once. (Under such an application, notifications
// were lost to "duplicate key value violates unique constraint".) VELUMO_NOTIFICATION_ROWS sets
// the number of jobs (default 400) for a longer soak.
TEST_P(QueuedServers, EveryJobsNotificationIsStoredWhileAnApplicationTakesThem) {
  const int32_t rows = NotificationRows(400);
  ServerProcess server(m_peer, {1, 2, 3, 4, 5, 6, 7, 8});
  TestServer::SetRootValue("GenSentNotifications", "1");
  server.Start();
  NotificationApplication application(m_peer);
  const auto start = std::chrono::steady_clock::now();
  engine::queue::testing::InsertJobs(m_peer, 1, rows);
  const bool done =
      WaitUntil([&] { return Settled(m_peer); }, std::chrono::seconds(60 + rows / 20));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(done);
  EXPECT_TRUE(server.StopCleanly());
  const NotificationApplication::Taken taken = application.Finish();
  NotificationApplication::Taken once;
  for (int32_t id = 1; id <= rows; ++id) once[{id, ntMessageSent}] = 1;
  EXPECT_EQ(TakenOtherThanOnce(once, taken), "");
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSNotifications"), 0);
  PrintNotificationFigures(GetParam().name, rows, once, taken, seconds);
}

// The same on simulated modems: one server drives eight "GSM Modem" slots, each on a modem of its
// own that keeps a status report for every message it sends, with delivery reports asked for and
// both sent and delivery notifications stored, while an application takes them as fast as it
// can. Every job gets one notification of each kind and ends sent; whatever errors the server
// wrote to the event log are shown. VELUMO_NOTIFICATION_ROWS sets the number of jobs (default
// 160) for a longer soak.
TEST_P(QueuedServers, EveryJobsNotificationsAreStoredOnEightModemsWhileAnApplicationTakesThem) {
  const int32_t rows = NotificationRows(160);
  constexpr int32_t kModems = 8;
  std::vector<std::unique_ptr<PtyModem>> modems;  // outlive the server
  for (int32_t n = 0; n < kModems; ++n) {
    modems.push_back(std::make_unique<PtyModem>(ModemConfig{.messageDelayMs = 100}));
  }
  ServerProcess server(m_peer, {});
  for (int32_t n = 0; n < kModems; ++n) server.UseModem(n + 1, modems[n]->DevicePath());
  TestServer::SetRootValue("UseDeliveryReports", "1");
  TestServer::SetRootValue("GenDeliveryReports", "1");
  TestServer::SetRootValue("GenSentNotifications", "1");
  EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  server.Start();
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  unsetenv("VELUMO_GSM_TIMING_SCALE");
  // Every modem takes part: each has been listed once its slot is up.
  ASSERT_TRUE(WaitUntil([&] { return EveryModemListed(modems); }, std::chrono::seconds(60)));

  NotificationApplication application(m_peer);
  const auto start = std::chrono::steady_clock::now();
  engine::queue::testing::InsertJobs(m_peer, 1, rows);
  // A job waits for its report as sent but not confirmed. (The table is counted at every fiftieth
  // poll, not at each: the soak's table is large.)
  int polls = 0;
  const bool done = WaitUntil(
      [&] {
        if (polls++ % 50 != 0) return false;
        return engine::queue::testing::CountRows(m_peer, "SMSOutgoing",
                                                 "Status IN (" + std::to_string(jsPending) + ", " +
                                                     std::to_string(jsProcessing) + ", " +
                                                     std::to_string(jsSentNotConfirmed) + ")") == 0;
      },
      std::chrono::seconds(60 + rows / 4));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Stopped, the server stores nothing more: what it stored is all there is to take.
  EXPECT_TRUE(server.StopCleanly());
  const NotificationApplication::Taken taken = application.Finish();
  EXPECT_TRUE(done) << "jobs not settled";

  NotificationApplication::Taken once;
  for (int32_t id = 1; id <= rows; ++id) {
    once[{id, ntMessageSent}] = 1;
    once[{id, ntDeliveryReport}] = 1;
  }
  EXPECT_EQ(TakenOtherThanOnce(once, taken), "");
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSNotifications"), 0);
  for (const OutgoingRow& row : ReadOutgoing(m_peer)) EXPECT_EQ(row.status, jsSent) << row.id;
  size_t submitted = 0;
  for (auto& modem : modems) {
    const size_t sent = modem->Submissions().size();
    EXPECT_GT(sent, 0u);
    submitted += sent;
  }
  EXPECT_EQ(submitted, static_cast<size_t>(rows));
  PrintNotificationFigures(GetParam().name, rows, once, taken, seconds);
  for (const EventRecord& record : events.Drain()) {
    if (record.severity <= LOG_WARNING) {
      std::printf("  event log (%d): %s\n", record.severity, record.text.c_str());
    }
  }
}

TEST_P(QueuedServers, ThreeServersWithTwoHandsetsEachSendEveryRowOnce) {
  constexpr int32_t kRows = 300;
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int s = 0; s < 3; ++s)
    servers.push_back(std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{1, 2}));
  for (auto& server : servers) server->Start();
  // The rows come once every server beats: each claims from the start.
  ASSERT_TRUE(
      WaitUntil([&] { return engine::queue::testing::CountRows(m_peer, "SMSQueueOwners") == 3; }));
  engine::queue::testing::InsertJobs(m_peer, 1, kRows);
  ASSERT_TRUE(WaitUntil([&] { return Settled(m_peer); }, std::chrono::seconds(60)));
  std::map<int32_t, int> sends;
  int busy = 0;
  for (auto& server : servers) {
    EXPECT_TRUE(server->StopCleanly());
    const size_t before = sends.size();
    server->CountSends(sends);
    busy += sends.size() > before ? 1 : 0;
  }
  std::map<int32_t, int> once;
  for (int32_t id = 1; id <= kRows; ++id) once[id] = 1;
  EXPECT_EQ(sends, once);  // none twice, none lost
  EXPECT_GT(busy, 1) << "the servers did not race";
  for (const OutgoingRow& row : ReadOutgoing(m_peer)) EXPECT_EQ(row.status, jsSent) << row.id;
}

// The row in flight when its server is killed stays claimed, as do the rows claimed with it;
// once the restarted server has seen the dead one's heartbeat stand still for the liveness period
// they are put back (retry count 1) and sent again: the row in flight is the one row sent twice,
// as the transport may have sent it before the kill. Every other row is sent exactly once.
TEST_P(QueuedServers, KilledServerLeavesOnlyItsRowInFlightToBeRetried) {
  constexpr int32_t kRows = 200;
  constexpr int32_t kInFlight = 90;
  engine::queue::testing::InsertJobs(m_peer, 1, kRows);
  ServerProcess server(m_peer, {1}, 2);
  std::string script;
  for (int32_t id = 1; id < kInFlight; ++id) script += "ok\n";
  server.Script(1, script + "hold\n");
  server.Start();
  ASSERT_TRUE(WaitUntil([&] {
    std::map<int32_t, int> sends;
    server.CountSends(sends);
    return sends.count(kInFlight) == 1;
  }));
  server.Kill();
  // The newest sent row, then the row in flight, still claimed, then the rows claimed with it
  // and never sent (a quick worker claims up to four), still claimed too, then the pending rest.
  std::vector<OutgoingRow> rows = ReadOutgoing(m_peer);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows - kInFlight + 2));
  EXPECT_EQ(rows[0].id, kInFlight - 1);
  EXPECT_EQ(rows[0].status, jsSent);
  EXPECT_EQ(rows[1], (OutgoingRow{kInFlight, jsProcessing, 0, 0, 0}));
  size_t held = 0;
  while (2 + held < rows.size() && rows[2 + held].status == jsProcessing) ++held;
  EXPECT_LE(held, static_cast<size_t>(QueuedOutgoingJobs::kClaimBatch - 1));
  for (size_t i = 2 + held; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], (OutgoingRow{static_cast<int32_t>(kInFlight + i - 1), jsPending, 0, 0, 0}));
  }

  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return Settled(m_peer); }, std::chrono::seconds(30)));
  EXPECT_TRUE(server.StopCleanly());
  std::map<int32_t, int> sends;
  server.CountSends(sends);
  std::map<int32_t, int> expected;
  for (int32_t id = 1; id <= kRows; ++id) expected[id] = id == kInFlight ? 2 : 1;
  EXPECT_EQ(sends, expected);
  // Every row ends sent; the older sent rows are deleted. When the row that was in flight is
  // the newest one sent, it stays and shows the retry its release counted.
  rows = ReadOutgoing(m_peer);
  for (const OutgoingRow& row : rows) {
    EXPECT_EQ(row.status, jsSent) << row.id;
    if (row.id == kInFlight) {
      EXPECT_EQ(row.retryCount, 1);
    }
  }
}

// A quick worker that stops taking jobs between two of them puts back the rows it claimed ahead
// of the job in flight: they stayed claimed under the live server, sent by no one, until the
// worker took jobs again (and the outcome of the job in flight when the queue was switched off
// went to the mailbox, its row claimed for good). Once it takes jobs again, every row is sent
// exactly once.
TEST_P(QueuedServers, WorkerThatStopsTakingJobsPutsBackTheRowsItHeld) {
  constexpr int32_t kRows = 12;
  constexpr int32_t kInFlight = 6;
  enum class Stop { kSlotDisabled, kSlotNotSending, kQueueOff, kDeviceGone };
  struct StopCase {
    const char* name;
    Stop stop;
    bool temporary;
  };
  const StopCase cases[] = {
      {"slot disabled", Stop::kSlotDisabled, false},
      {"slot not sending", Stop::kSlotNotSending, false},
      {"slot not sending, temporary connection", Stop::kSlotNotSending, true},
      {"outgoing queue switched off", Stop::kQueueOff, false},
      {"device gone after a send", Stop::kDeviceGone, false},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    engine::queue::testing::RecreateQueueTables(m_peer);
    engine::queue::testing::InsertJobs(m_peer, 1, kRows);
    ServerProcess server(m_peer, {1});
    std::string script;
    for (int32_t id = 1; id < kInFlight; ++id) script += "ok\n";
    // The next job after the one in flight drops the connection once sent.
    server.Script(1, script + (c.stop == Stop::kDeviceGone ? "hold\ndrop\n" : "hold\n"));
    if (c.temporary) tools::testtransport::WriteControlFile(1, "temporary", "");
    // Its jobs count as quick however long a loaded machine takes for them.
    server.Start({"--quick-job-ms", "600000"});
    ASSERT_TRUE(WaitUntil([&] {
      std::map<int32_t, int> sends;
      server.CountSends(sends);
      return sends.count(kInFlight) == 1;
    }));
    std::unique_ptr<engine::SMSEngineProxy> engine;
    ASSERT_TRUE(engine::SMSEngineProxy::Open(engine).Ok());
    // Quick jobs before it: the row in flight was claimed with the next ones.
    int32_t held = 0;
    for (const OutgoingRow& row : ReadOutgoing(m_peer)) {
      held += row.id > kInFlight && row.status == jsProcessing ? 1 : 0;
    }
    ASSERT_GE(held, c.stop == Stop::kDeviceGone ? 2 : 1) << "no rows claimed ahead";

    const auto set = [&](bool on) {
      server.Enter();
      switch (c.stop) {
        case Stop::kSlotDisabled:
          TestServer::SetSlotValue(1, "Enabled", on ? "1" : "0");
          break;
        case Stop::kSlotNotSending:
          TestServer::SetSlotValue(1, "Outgoing", on ? "1" : "0");
          break;
        case Stop::kQueueOff:
          TestServer::SetRootValue("OutgoingQueueEnabled", on ? "1" : "0");
          break;
        case Stop::kDeviceGone:
          tools::testtransport::WriteControlFile(1, "connect", on ? "" : "comms");
          break;
      }
      return engine->RefreshConfiguration().Ok();
    };
    ASSERT_TRUE(set(false));
    tools::testtransport::WriteControlFile(1, "release", "");
    EXPECT_TRUE(WaitUntil([&] {
      for (const OutgoingRow& row : ReadOutgoing(m_peer)) {
        if (row.status == jsProcessing) return false;
      }
      return true;
    })) << "rows stay claimed by a worker that takes no jobs";
    for (const OutgoingRow& row : ReadOutgoing(m_peer)) {
      if (row.status != jsSent) {
        EXPECT_EQ(row, (OutgoingRow{row.id, jsPending, 0, 0, 0}));
      }
    }

    ASSERT_TRUE(set(true));
    ASSERT_TRUE(WaitUntil([&] { return Settled(m_peer); }));
    EXPECT_TRUE(server.StopCleanly());
    engine.reset();
    std::map<int32_t, int> sends;
    server.CountSends(sends);
    std::map<int32_t, int> once;
    for (int32_t id = 1; id <= kRows; ++id) once[id] = 1;
    EXPECT_EQ(sends, once);
  }
}

// Tables laid out as applications make them (no claim column, no owners table): the server
// completes them and sends. (Every pass failed with "no such column: ClaimedAt".)
TEST_P(QueuedServers, SendsFromTheApplicationsTableLayout) {
  engine::queue::testing::CreateApplicationLayoutTables(m_peer);
  engine::queue::testing::InsertJobs(m_peer, 1, 5);
  ServerProcess server(m_peer, {1, 2});
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return Settled(m_peer); }));
  EXPECT_TRUE(server.StopCleanly());
  std::map<int32_t, int> sends;
  server.CountSends(sends);
  EXPECT_EQ(sends, (std::map<int32_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Peers, QueuedServers, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
