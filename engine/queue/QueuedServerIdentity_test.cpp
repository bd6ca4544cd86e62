// Servers on one queue table, each with an identity of its own: delivery reports whose handset
// numbers and references collide settle only the jobs their server sent, a state folder copied
// to a second server gives that server a new identity, and a start whose identity file was
// deleted says which jobs now wait under an identity no server has.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/queue/ServerIdentity.h"
#include "engine/queue/testing/NotificationApplication.h"
#include "engine/queue/testing/QueueChecks.h"
#include "engine/queue/testing/QueuePeerTest.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "foundation/db/DBFields.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::queue::testing::CountRows;
using engine::queue::testing::EveryModemListed;
using engine::queue::testing::IdentityOf;
using engine::queue::testing::NotificationApplication;
using engine::queue::testing::NotificationRows;
using engine::queue::testing::ServerEnvironment;
using engine::queue::testing::ServerProcess;
using engine::queue::testing::TakenOtherThanOnce;
using engine::queue::testing::WaitForProgress;
using platform::db::testing::Credentials;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using platform::eventlog::testing::EventLogCapture;
using platform::eventlog::testing::EventRecord;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

// Status of a report that tells a permanent failure (the network gave up).
constexpr int kReportFailed = 0x46;

class QueuedServerIdentity : public engine::queue::testing::QueuePeerTest<> {
 protected:
  // Starts the server with the gateway's test timing of the modems, its event log to `events`.
  static void Start(ServerProcess& server, EventLogCapture* events = nullptr) {
    if (events) setenv("VELUMO_EVENTLOG_SOCKET", events->Path().c_str(), 1);
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    server.Start();
    unsetenv("VELUMO_GSM_TIMING_SCALE");
    unsetenv("VELUMO_EVENTLOG_SOCKET");
  }
  // The owner name registered under `identity`, empty when there is none.
  std::string OwnerOf(const std::string& identity) {
    CDBConnectionDispensor dispensor;
    RecordsetPtr rows = engine::queue::testing::Select(
        m_peer, dispensor, "SELECT Owner FROM SMSQueueOwners WHERE Owner LIKE ?",
        {identity + ".%"});
    return rows && !rows->IsEOF() ? GetFieldString(rows, "Owner") : std::string();
  }
  // Per job waiting for a report: the identity that sent it, its handset and reference.
  struct Waiting {
    std::string identity;
    int32_t handset = 0, reference = 0;
  };
  std::map<int32_t, Waiting> ReadWaiting() {
    CDBConnectionDispensor dispensor;
    RecordsetPtr rows = engine::queue::testing::Select(
        m_peer, dispensor,
        "SELECT SMSOutgoing.Id AS Id, Handset, MessageRef, ClaimedBy FROM SMSOutgoing JOIN "
        "SMSOutgoingClaims ON SMSOutgoingClaims.Id=SMSOutgoing.Id WHERE Status=9");
    std::map<int32_t, Waiting> waiting;
    for (; rows && !rows->IsEOF(); rows->MoveNext()) {
      const std::string claimedBy = GetFieldString(rows, "ClaimedBy");
      waiting[GetFieldLong(rows, "Id")] = {claimedBy.substr(0, claimedBy.find('.')),
                                           GetFieldLong(rows, "Handset"),
                                           GetFieldLong(rows, "MessageRef")};
    }
    return waiting;
  }
};

// The records read until one holds `last` (or the work stood still without one), then the others
// reported so far.
std::vector<EventRecord> Records(EventLogCapture& events, const std::string& last) {
  std::vector<EventRecord> records;
  for (bool seen = false; !seen;) {
    const auto record = events.Next();
    if (!record) break;
    seen = record->text.find(last) != std::string::npos;
    records.push_back(*record);
  }
  for (const EventRecord& record : events.Drain()) records.push_back(record);
  return records;
}
// How many of the records hold `part`.
int Holding(const std::vector<EventRecord>& records, const std::string& part) {
  int count = 0;
  for (const EventRecord& record : records) {
    count += record.text.find(part) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Two servers on one table, two simulated modems each, whose networks hold the status reports
// back until every job waits for its report: each modem numbers its messages from 1, so jobs of
// both servers' handset 1 (and 2) wait with the same references. Then one modem of each server
// reports every message delivered, the other every one failed. Each job is settled by its own
// server's report: one sent and one delivery or failure notification per job, of the kind its
// own modem reported. (With the reports matched by handset and reference alone, delivered jobs
// ended as failed and failed ones as delivered.) VELUMO_NOTIFICATION_ROWS sets the number of
// jobs (default 80).
TEST_P(QueuedServerIdentity, CollidingReportsSettleOnlyTheirOwnServersJobs) {
  const int32_t rows = NotificationRows(80);
  std::vector<std::unique_ptr<PtyModem>> modems;  // outlive the servers
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int s = 0; s < 2; ++s) {
    servers.push_back(std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{}));
    for (int32_t h = 1; h <= 2; ++h) {
      modems.push_back(std::make_unique<PtyModem>(
          ModemConfig{.storageCapacity = 255, .statusReports = false, .messageDelayMs = 50}));
      servers.back()->UseModem(h, modems.back()->DevicePath());
    }
    for (const char* value : {"UseDeliveryReports", "GenDeliveryReports", "GenFailureReports",
                              "GenSentNotifications"}) {
      TestServer::SetRootValue(value, "1");
    }
  }
  for (auto& server : servers) Start(*server);
  ASSERT_TRUE(WaitUntil(
      [&] { return EveryModemListed(modems) && CountRows(m_peer, "SMSQueueOwners") == 2; },
      std::chrono::seconds(60)));
  const std::string identities[] = {IdentityOf(*servers[0]), IdentityOf(*servers[1])};
  ASSERT_NE(identities[0], identities[1]);

  NotificationApplication application(m_peer);
  engine::queue::testing::InsertJobs(m_peer, 1, rows);
  ASSERT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSOutgoing", "Status=9") == rows; },
                        std::chrono::seconds(60 + rows / 4)))
      << CountRows(m_peer, "SMSOutgoing", "Status=9") << " of " << rows << " jobs wait";
  // Every job waits; references collide between the servers.
  const std::map<int32_t, Waiting> waiting = ReadWaiting();
  ASSERT_EQ(waiting.size(), static_cast<size_t>(rows));
  std::map<std::pair<int32_t, int32_t>, std::set<std::string>> senders;
  for (const auto& [id, w] : waiting) senders[{w.handset, w.reference}].insert(w.identity);
  int collisions = 0;
  for (const auto& [key, who] : senders) collisions += who.size() > 1 ? 1 : 0;
  ASSERT_GT(collisions, 0) << "no two waiting jobs share a handset and reference";

  // Server s's handset h reports delivered when s + h is even.
  const auto delivered = [&](const std::string& identity, int32_t handset) {
    return ((identity == identities[0] ? 0 : 1) + handset) % 2 == 0;
  };
  for (int s = 0; s < 2; ++s) {
    for (int32_t h = 1; h <= 2; ++h) {
      PtyModem& modem = *modems[static_cast<size_t>(2 * s + h - 1)];
      for (const auto& submission : modem.Submissions()) {
        modem.With([&](tools::modemsim::Modem& m) {
          EXPECT_GT(m.DeliverStatusReport("ME", submission.reference,
                                          delivered(identities[s], h) ? 0 : kReportFailed),
                    0);
        });
      }
    }
  }
  const bool settled = WaitUntil([&] { return CountRows(m_peer, "SMSOutgoing", "Status=9") == 0; },
                                 std::chrono::seconds(60 + rows / 4));
  for (auto& server : servers) EXPECT_TRUE(server->StopCleanly());
  const NotificationApplication::Taken taken = application.Finish();
  EXPECT_TRUE(settled) << CountRows(m_peer, "SMSOutgoing", "Status=9") << " jobs still wait";

  NotificationApplication::Taken expected;
  int32_t failed = 0;
  for (const auto& [id, w] : waiting) {
    expected[{id, ntMessageSent}] = 1;
    const bool ok = delivered(w.identity, w.handset);
    expected[{id, ok ? ntDeliveryReport : ntDeliveryFailure}] = 1;
    failed += ok ? 0 : 1;
  }
  EXPECT_EQ(TakenOtherThanOnce(expected, taken), "");
  EXPECT_EQ(CountRows(m_peer, "SMSOutgoing", "Status=10"), failed);
}

// The notifications of the jobs' delivery reports, one each.
NotificationApplication::Taken DeliveredOnce(const std::vector<int32_t>& ids) {
  NotificationApplication::Taken once;
  for (int32_t id : ids) once[{id, ntDeliveryReport}] = 1;
  return once;
}

// A restarted server's delivery reports settle only rows it sent, its earlier run's included, while
// another server's rows with the same handset number and references (and higher Ids) wait, and
// a row an application wrote waiting has no sender. (The newest waiting row of the handset and
// reference was settled: the other server's rows took this one's reports, and this server's
// jobs waited for good.)
TEST_P(QueuedServerIdentity, ReportsSettleOnlyTheRowsThisServerSent) {
  constexpr int32_t kJobs = 6;
  constexpr int32_t kOthers = 1000;  // the other server's rows: 1001 on, references 1 on
  PtyModem modem;
  ServerProcess server(m_peer, {});
  server.UseModem(1, modem.DevicePath());
  TestServer::SetRootValue("UseDeliveryReports", "1");
  TestServer::SetRootValue("GenDeliveryReports", "1");
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  server.Start();
  unsetenv("VELUMO_GSM_TIMING_SCALE");
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<std::string> lines = modem.CommandLines();
        return !IdentityOf(server).empty() &&
               std::find(lines.begin(), lines.end(), "AT+CMGL=4") != lines.end();
      },
      std::chrono::seconds(60)));
  const std::string self = IdentityOf(server);
  // Restarted: the same identity, its claims under a new name of the run.
  ASSERT_TRUE(server.StopCleanly());
  setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
  server.Start();
  unsetenv("VELUMO_GSM_TIMING_SCALE");
  ASSERT_TRUE(WaitUntil([&] {
    return engine::queue::testing::CountRows(m_peer, "SMSQueueOwners",
                                             "Owner LIKE '" + self + ".%'") == 1;
  }));
  EXPECT_EQ(IdentityOf(server), self);

  const auto waiting = [&](int32_t id, int32_t reference, const std::string& claimedBy) {
    engine::queue::testing::Execute(
        m_peer,
        "INSERT INTO SMSOutgoing (Id, Type, PhoneNumber, Data, Handset, Status, "
        "MessageRef) VALUES (" +
            std::to_string(id) + ", 1, '447700900123', 'waiting', 1, 9, " +
            std::to_string(reference) + ")");
    if (claimedBy.empty()) return;
    engine::queue::testing::Execute(
        m_peer, "INSERT INTO SMSOutgoingClaims (Id, ClaimedBy) VALUES (" + std::to_string(id) +
                    ", '" + claimedBy + "')");
  };
  const std::string other = "bbbbbbbbbbbb.00000001/1/";
  waiting(1, 200, self + ".0badc0de/1/7");  // sent before the restart
  waiting(2, 200, other + "1");
  waiting(3, 201, "");  // an application's
  for (int32_t n = 1; n <= kJobs; ++n) waiting(kOthers + n, n, other + std::to_string(n + 1));
  NotificationApplication application(m_peer);
  modem.With([](tools::modemsim::Modem& m) {
    m.DeliverStatusReport("ME", 200, 0);
    m.DeliverStatusReport("ME", 201, 0);
  });
  // The modem numbers its messages from 1: job 10 + n has reference n + 1.
  engine::queue::testing::InsertJobs(m_peer, 10, kJobs);
  const auto ours =
      "Status IN (0, 1) OR (Status=9 AND Id<>2 AND Id<>3 AND Id<" + std::to_string(kOthers) + ")";
  const bool settled =
      WaitUntil([&] { return engine::queue::testing::CountRows(m_peer, "SMSOutgoing", ours) == 0; },
                std::chrono::seconds(60));
  EXPECT_TRUE(server.StopCleanly());
  const NotificationApplication::Taken taken = application.Finish();
  ASSERT_TRUE(settled) << "jobs of this server still wait for their reports";

  std::vector<int32_t> confirmed{1};
  for (int32_t n = 0; n < kJobs; ++n) confirmed.push_back(10 + n);
  EXPECT_EQ(TakenOtherThanOnce(DeliveredOnce(confirmed), taken), "");
  // The other rows wait as they were; both reports are gone from the modem.
  EXPECT_EQ(engine::queue::testing::CountRows(m_peer, "SMSOutgoing", "Status=9"), kJobs + 2);
  EXPECT_EQ(engine::queue::testing::CountRows(
                m_peer, "SMSOutgoing",
                "Status=9 AND (Id IN (2, 3) OR Id>" + std::to_string(kOthers) + ")"),
            kJobs + 2);
  modem.With([](tools::modemsim::Modem& m) { EXPECT_TRUE(m.Messages("ME").empty()); });
}

// A state folder copied to a second server (a cloned machine): the second server finds its
// identity beating under the first one's owner, takes a new identity, keeps it in its file and
// says so once, naming the file and both owners; the first keeps its own. Both then send. (Both
// ran under one identity, and their delivery reports settled each other's jobs unsaid.)
TEST_P(QueuedServerIdentity, ACopiedIdentityIsReplacedAndSaidOnce) {
  ServerProcess first(m_peer, {1});
  Start(first);
  ASSERT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSQueueOwners") == 1; }));
  const std::string copied = IdentityOf(first);
  ASSERT_TRUE(ServerIdentity::IsIdentity(copied)) << copied;
  const std::string firstOwner = OwnerOf(copied);
  ASSERT_FALSE(firstOwner.empty());

  ServerProcess second(m_peer, {1});
  const std::string file = second.StateFolder() + "/queue-server-id";
  std::filesystem::create_directories(second.StateFolder());
  std::ofstream(file) << copied << "\n";
  EventLogCapture events;
  Start(second, &events);
  std::string renewed;
  ASSERT_TRUE(WaitUntil(
      [&] {
        renewed = IdentityOf(second);
        return renewed != copied && !OwnerOf(renewed).empty();
      },
      std::chrono::seconds(60)))
      << "the second server runs under the copied identity " << copied;
  EXPECT_TRUE(ServerIdentity::IsIdentity(renewed)) << renewed;
  EXPECT_EQ(IdentityOf(first), copied);
  EXPECT_EQ(OwnerOf(copied), firstOwner);
  const std::string secondOwner = OwnerOf(renewed);

  engine::queue::testing::InsertJobs(m_peer, 1, 40);
  EXPECT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSOutgoing", "Status IN (0, 1)") == 0; }));
  EXPECT_TRUE(second.StopCleanly());
  EXPECT_TRUE(first.StopCleanly());
  const std::vector<EventRecord> records = Records(events, "has this server's identity");
  EXPECT_EQ(Holding(records, "has this server's identity " + copied + " (kept in " + file +
                                 "): it runs as " + firstOwner),
            1);
  EXPECT_EQ(Holding(records, "takes the new identity " + renewed + ", kept in " + file +
                                 ", and runs as " + secondOwner),
            1);
}

// The identity file deleted while jobs wait for their reports: the next start makes a new
// identity and says so once, naming the jobs that wait under the old one (whose server no
// longer runs), and the reports that come for them say that another server sent them, not that
// nothing waits; the jobs stay waiting. (The start said nothing, and each report was "matches no
// message waiting for a report" while its job waited.)
TEST_P(QueuedServerIdentity, ADeletedIdentityIsSaidWithTheJobsWaitingUnderTheOldOne) {
  constexpr int32_t kJobs = 5;
  PtyModem modem(ModemConfig{.statusReports = false});
  ServerProcess server(m_peer, {}, 2);  // liveness 2 s: the start's record comes after it
  server.UseModem(1, modem.DevicePath());
  TestServer::SetRootValue("UseDeliveryReports", "1");
  TestServer::SetRootValue("GenDeliveryReports", "1");
  Start(server);
  engine::queue::testing::InsertJobs(m_peer, 1, kJobs);
  ASSERT_TRUE(WaitUntil([&] { return CountRows(m_peer, "SMSOutgoing", "Status=9") == kJobs; },
                        std::chrono::seconds(60)));
  ASSERT_TRUE(server.StopCleanly());
  const std::string old = IdentityOf(server);
  const std::string file = server.StateFolder() + "/queue-server-id";
  ASSERT_TRUE(std::filesystem::remove(file));

  EventLogCapture events;
  Start(server, &events);
  std::vector<EventRecord> records = Records(events, "made its identity on queue databases");
  const std::string made = IdentityOf(server);
  EXPECT_NE(made, old);
  EXPECT_EQ(Holding(records, "This server made its identity on queue databases, " + made +
                                 ", at this start: " + file +
                                 " held none. 5 jobs of SMSOutgoing "
                                 "wait for a delivery report under the identities of servers "
                                 "that are not running (" +
                                 old + "): jobs 1, 2, 3, 4, 5."),
            1)
      << (records.empty() ? std::string("no record") : records.back().text);

  for (const auto& submission : modem.Submissions()) {
    modem.With([&](tools::modemsim::Modem& m) {
      EXPECT_GT(m.DeliverStatusReport("ME", submission.reference, 0), 0);
    });
  }
  EXPECT_TRUE(WaitUntil([&] {
    bool empty = false;
    modem.With([&](tools::modemsim::Modem& m) { empty = m.Messages("ME").empty(); });
    return empty;
  })) << "the reports stay on the modem";
  EXPECT_TRUE(server.StopCleanly());
  for (const EventRecord& record : events.Drain()) records.push_back(record);
  EXPECT_EQ(Holding(records, "matches only messages that this server (" + made +
                                 ") did not send, waiting for a report: job "),
            kJobs);
  EXPECT_EQ(Holding(records, "matches no message waiting"), 0);
  EXPECT_EQ(Holding(records, "made its identity"), 1);
  EXPECT_EQ(CountRows(m_peer, "SMSOutgoing", "Status=9"), kJobs);
}

// A server's jobs wait for their reports (the network holds them back) when its state folder is
// copied to a second server; then both start, the copy first or both at once, and send more jobs,
// the two modems' references colliding. Whichever of them takes a new identity (one or both),
// every job is settled once by the report its own modem gets, with that report's kind. (A
// server that took a new identity left the jobs it had sent under the old one waiting for good:
// their reports, found matching only other servers' messages, were deleted.)
TEST_P(QueuedServerIdentity, ClonesStartedInAnyOrderSettleEveryJobByItsOwnReport) {
  constexpr int32_t kJobs = 12;
  struct Case {
    const char* name;
    bool copyFirst;
  };
  const Case kCases[] = {{"the copy starts first", true},
                         {"both start at once", false},
                         {"both start at once, again", false},
                         {"both start at once, a third time", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    engine::queue::testing::RecreateQueueTables(m_peer);
    PtyModem originalModem(ModemConfig{.storageCapacity = 255, .statusReports = false});
    PtyModem copyModem(ModemConfig{.storageCapacity = 255, .statusReports = false});
    ServerProcess original(m_peer, {}), copy(m_peer, {});
    for (auto [server, modem] :
         {std::pair{&original, &originalModem}, std::pair{&copy, &copyModem}}) {
      server->UseModem(1, modem->DevicePath());  // and the server's store from here on
      for (const auto& [value, data] : {std::pair{"UseDeliveryReports", "1"},
                                        {"GenDeliveryReports", "1"},
                                        {"GenFailureReports", "1"},
                                        {"GenSentNotifications", "0"}}) {
        TestServer::SetRootValue(value, data);
      }
    }
    const auto waiting = [&] { return CountRows(m_peer, "SMSOutgoing", "Status=9"); };
    // The owners registered and the identities among them: the steps of a look for another
    // owner of the identity.
    const auto owners = [&] {
      return CountRows(m_peer, "SMSQueueOwners") +
             CountRows(m_peer, "SMSQueueOwners", "Owner NOT LIKE '" + IdentityOf(original) + ".%'");
    };

    Start(original);
    engine::queue::testing::InsertJobs(m_peer, 1, kJobs);
    ASSERT_TRUE(WaitForProgress([&] { return waiting() == kJobs; }, waiting));
    ASSERT_TRUE(original.StopCleanly());
    std::filesystem::create_directories(copy.StateFolder());
    std::filesystem::copy_file(original.StateFolder() + "/queue-server-id",
                               copy.StateFolder() + "/queue-server-id");
    if (c.copyFirst) {
      Start(copy);
      ASSERT_TRUE(WaitForProgress([&] { return !OwnerOf(IdentityOf(copy)).empty(); }, owners));
      Start(original);
    } else {
      Start(original);
      Start(copy);
    }
    // Both run, each under an identity of its own.
    ASSERT_TRUE(WaitForProgress(
        [&] {
          const std::string a = IdentityOf(original), b = IdentityOf(copy);
          return ServerIdentity::IsIdentity(a) && ServerIdentity::IsIdentity(b) && a != b &&
                 !OwnerOf(a).empty() && !OwnerOf(b).empty();
        },
        owners));
    engine::queue::testing::InsertJobs(m_peer, kJobs + 1, kJobs);
    ASSERT_TRUE(WaitForProgress([&] { return waiting() == 2 * kJobs; }, waiting));

    // The original's modem reports delivered, the copy's failed; each job by its sender's kind:
    // the original sent the first jobs, and those claimed under its identity now.
    NotificationApplication application(m_peer);
    NotificationApplication::Taken expected;
    const std::string originals = IdentityOf(original);
    for (const auto& [id, w] : ReadWaiting()) {
      const bool delivered = id <= kJobs || w.identity == originals;
      expected[{id, delivered ? ntDeliveryReport : ntDeliveryFailure}] = 1;
    }
    EXPECT_EQ(expected.size(), static_cast<size_t>(2 * kJobs));
    for (PtyModem* modem : {&originalModem, &copyModem}) {
      const bool delivered = modem == &originalModem;
      for (const auto& submission : modem->Submissions()) {
        modem->With([&](tools::modemsim::Modem& m) {
          EXPECT_GT(
              m.DeliverStatusReport("ME", submission.reference, delivered ? 0 : kReportFailed), 0);
        });
      }
    }
    const int64_t reports = 2 * kJobs;
    const auto settled = [&] { return reports - waiting(); };
    const ::testing::AssertionResult done =
        WaitForProgress([&] { return waiting() == 0; }, settled);
    EXPECT_TRUE(original.StopCleanly());
    EXPECT_TRUE(copy.StopCleanly());
    const NotificationApplication::Taken taken = application.Finish();
    EXPECT_TRUE(done) << waiting() << " jobs still wait";
    EXPECT_EQ(TakenOtherThanOnce(expected, taken), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, QueuedServerIdentity, ::testing::ValuesIn(kPeers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
