// The test server with a "GSM Modem" slot on the simulated modem, in queued mode on each
// database peer: received texts reach SMSIncoming, replies find the e-mail gateway's sender,
// delivery reports settle their jobs and store the notifications the switches allow, and
// nothing received is lost or stored twice when the database or the device fails.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "platform/db/Connection.h"
#include "platform/db/testing/DbPeers.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testing/ProgressWait.h"
#include "tools/testtransport/TestServer.h"

namespace {

using engine::queue::testing::Execute;
using engine::queue::testing::IncomingRow;
using engine::queue::testing::NotificationRow;
using engine::queue::testing::ReadIncoming;
using engine::queue::testing::ReadNotifications;
using engine::queue::testing::ReadOutgoing;
using engine::queue::testing::ServerEnvironment;
using engine::queue::testing::ServerProcess;
using platform::db::testing::Credentials;
using platform::db::testing::kPeers;
using platform::db::testing::Peer;
using tools::modemsim::Modem;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;
using tools::testtransport::TestServer;
using tools::testtransport::WaitUntil;

constexpr const char* kStamp = "14/12/26 09:00:00";  // the simulated network's clock

class IncomingQueued : public ::testing::TestWithParam<Peer> {
 protected:
  void SetUp() override {
    m_peer = platform::db::testing::PeerCredentials(GetParam());
    engine::queue::testing::RecreateQueueTables(m_peer);
    Execute(m_peer, "DELETE FROM SMSRouting");
    m_server = std::make_unique<ServerProcess>(m_peer, std::vector<int32_t>{});
    m_server->UseModem(1, m_sim.DevicePath());
  }
  void TearDown() override {
    if (m_started) {
      EXPECT_TRUE(m_server->StopCleanly());
    }
    m_server.reset();
  }
  void StartServer(const std::vector<std::string>& options = {}) {
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    m_server->Start(options);
    m_started = true;
    // Up once it lists the device. (No bus call before: a call to the name before the server
    // owns it would start a second server by activation.)
    ASSERT_TRUE(WaitUntil([&] { return Listings() > 0; }, std::chrono::seconds(30)));
  }
  size_t Stored() {
    size_t n = 0;
    m_sim.With([&](Modem& m) { n = m.Messages("ME").size(); });
    return n;
  }
  size_t Listings() {
    size_t n = 0;
    for (const auto& line : m_sim.CommandLines()) n += line == "AT+CMGL=4" ? 1 : 0;
    return n;
  }
  // Waits until the device has been listed `passes` more times.
  bool ListedAgain(size_t passes) {
    const size_t before = Listings();
    return WaitUntil([&] { return Listings() >= before + passes; }, std::chrono::seconds(20));
  }
  int32_t Status(int32_t id) {
    for (const auto& row : ReadOutgoing(m_peer)) {
      if (row.id == id) return row.status;
    }
    return -1;
  }

  ServerEnvironment m_environment;  // outlives the server
  Credentials m_peer;
  PtyModem m_sim{ModemConfig{.storages = {"SM", "ME", "SR"}, .statusReportStorage = "SR"}};
  std::unique_ptr<ServerProcess> m_server;
  bool m_started = false;
};

TEST_P(IncomingQueued, TextsReachTheTableAndRepliesFindTheGatewaySender) {
  engine::queue::testing::InsertJobs(m_peer, 1, 1, 1);  // to +447700910001
  Execute(m_peer,
          "UPDATE SMSOutgoing SET SourceType=2, SourceId='alice@example.com', "
          "SourceName='Alice' WHERE Id=1");
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return Status(1) == jsSent; }));

  const std::string quoted = "It's a \"quote\" and a \\ backslash";
  m_sim.With([&](Modem& m) {
    m.DeliverText("ME", "+447700900123", quoted);
    m.DeliverText("ME", "07700900456", "\u041F\u0440\u0438\u0432\u0435\u0442", true);
    m.DeliverText("ME", "07700910001", "Thanks");  // a reply to the gateway's message
  });
  std::vector<IncomingRow> rows;
  ASSERT_TRUE(WaitUntil([&] { return (rows = ReadIncoming(m_peer)).size() >= 3; }));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].phoneNumber, "447700900123");
  EXPECT_EQ(rows[0].data, quoted);
  EXPECT_EQ(rows[0].type, mtTextMessage);
  EXPECT_EQ(rows[0].handset, 1);
  EXPECT_EQ(rows[0].timeStamp, kStamp);
  EXPECT_EQ(rows[0].destType, 0);
  EXPECT_EQ(rows[1].data, "041F04400438043204350442");
  EXPECT_EQ(rows[1].type, mtUnicodeMessage);
  EXPECT_EQ(rows[2].data, "Thanks");
  EXPECT_EQ(rows[2].destType, stEmailGateway);
  EXPECT_EQ(rows[2].destId, "alice@example.com");
  EXPECT_EQ(rows[2].destName, "Alice");
  EXPECT_TRUE(WaitUntil([&] { return Stored() == 0; }));
}

TEST_P(IncomingQueued, DeliveryReportsSettleJobsAndStoreTheNotificationsAllowed) {
  TestServer::SetRootValue("UseDeliveryReports", "1");
  TestServer::SetRootValue("GenDeliveryReports", "1");
  TestServer::SetRootValue("GenFailureReports", "0");
  TestServer::SetRootValue("GenSentNotifications", "1");
  TestServer::SetRootValue("GenSendFailureNotifications", "0");
  engine::queue::testing::InsertJobs(m_peer, 1, 4, 1);
  Execute(m_peer, "UPDATE SMSOutgoing SET SourceType=2, SourceId='bob@example.com' WHERE Id=4");
  StartServer();
  ASSERT_TRUE(WaitUntil([&] {
    auto rows = ReadOutgoing(m_peer);
    for (const auto& row : rows) {
      if (row.status != jsSentNotConfirmed) return false;
    }
    return rows.size() == 4;
  }));
  // The modem numbers its messages from 1: job n has reference n.
  m_sim.With([](Modem& m) {
    m.DeliverStatusReport("ME", 1, 0);
    m.DeliverStatusReport("ME", 2, 0x20);  // still trying
    m.DeliverStatusReport("ME", 3, 0x41);
    m.DeliverStatusReport("ME", 4, 0x41);
    m.DeliverStatusReport("ME", 99, 0);  // matches no job
  });
  ASSERT_TRUE(WaitUntil([&] { return Stored() == 0; }));
  EXPECT_EQ(Status(1), jsSent);
  EXPECT_EQ(Status(2), jsSentNotConfirmed);
  EXPECT_EQ(Status(3), jsDeliveryFailed);
  EXPECT_EQ(Status(4), jsDeliveryFailed);

  m_sim.With([](Modem& m) { m.DeliverStatusReport("ME", 2, 0); });
  ASSERT_TRUE(WaitUntil([&] { return Status(2) == jsSent; }));
  // The job is settled before its notification is stored.
  ASSERT_TRUE(WaitUntil([&] { return ReadNotifications(m_peer).size() >= 7; }));

  std::vector<NotificationRow> notes = ReadNotifications(m_peer);
  std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> seen;  // job, type, error, status
  for (const auto& n : notes) {
    seen.emplace_back(n.originalId, n.type, n.errorCode, n.jobStatus);
    EXPECT_EQ(n.handset, 1);
    EXPECT_EQ(n.timeStamp, n.type == ntMessageSent ? " " : kStamp);
  }
  // Sent notifications of every job; the delivery of jobs 1 and 2; of the failures only the
  // gateway's job 4, whatever the switch says.
  EXPECT_EQ(seen, (std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>>{
                      {1, ntMessageSent, 0, jsSent},
                      {2, ntMessageSent, 0, jsSent},
                      {3, ntMessageSent, 0, jsSent},
                      {4, ntMessageSent, 0, jsSent},
                      {1, ntDeliveryReport, 0, jsSent},
                      {4, ntDeliveryFailure, 0x41, jsDeliveryFailed},
                      {2, ntDeliveryReport, 0, jsSent}}));
  EXPECT_EQ(notes.back().sourceType, 0);
  EXPECT_EQ(notes[5].sourceId, "bob@example.com");
}

// A job settled by its delivery report may be deleted at once by another handset's newer sent
// row; its notification still carries the job's values. (The notification read the job's row
// after settling it and was lost: "Either BOF or EOF is True".) A trigger plays the other
// handset; SQLite has the simplest one.
TEST_P(IncomingQueued, ADeliveryNotificationOutlivesItsJobRow) {
  if (GetParam().dialect != platform::db::Dialect::SQLite) GTEST_SKIP() << "SQLite trigger";
  TestServer::SetRootValue("UseDeliveryReports", "1");
  TestServer::SetRootValue("GenDeliveryReports", "1");
  TestServer::SetRootValue("GenSentNotifications", "0");
  engine::queue::testing::InsertJobs(m_peer, 1, 1, 1);
  Execute(m_peer,
          "CREATE TRIGGER SentRowDeleted AFTER UPDATE OF Status ON SMSOutgoing "
          "WHEN NEW.Status=2 BEGIN DELETE FROM SMSOutgoing WHERE Id=NEW.Id; END");
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return Status(1) == jsSentNotConfirmed; }));
  m_sim.With([](Modem& m) { m.DeliverStatusReport("ME", 1, 0); });
  ASSERT_TRUE(WaitUntil([&] { return Status(1) == -1 && Stored() == 0; }));
  std::vector<NotificationRow> notes;
  ASSERT_TRUE(WaitUntil([&] { return (notes = ReadNotifications(m_peer)).size() >= 1; }));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].originalId, 1);
  EXPECT_EQ(notes[0].type, ntDeliveryReport);
  EXPECT_EQ(notes[0].phoneNumber, "+447700910001");
  EXPECT_EQ(notes[0].timeStamp, kStamp);
}

// A delivery report's outcome names the claim its look-up found: a job that another server
// claims again between the look-up and the outcome is left as that server has it, and no
// notification is stored. A session of the test holds the row and its claim record while the
// report is looked up, and hands the claim to another server once the outcome waits for them.
// (The outcome was written by Id alone; on PostgreSQL the one statement named the claim, but
// read its record as the statement began, and settled the other server's job all the same.)
TEST_P(IncomingQueued, AReportSettlesNoJobClaimedAgainMeanwhile) {
  const bool pg = GetParam().dialect == platform::db::Dialect::PostgreSQL;
  if (GetParam().dialect == platform::db::Dialect::SQLite) {
    GTEST_SKIP() << "a writer waiting for SQLite's lock cannot be seen from another session";
  }
  TestServer::SetRootValue("UseDeliveryReports", "1");
  TestServer::SetRootValue("GenDeliveryReports", "1");
  TestServer::SetRootValue("GenSentNotifications", "0");
  engine::queue::testing::InsertJobs(m_peer, 1, 1, 1);
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return Status(1) == jsSentNotConfirmed; }));

  platform::db::Connection other;
  ASSERT_EQ(other.Open(m_peer.dsn, m_peer.user, m_peer.password), S_OK);
  platform::db::testing::MustExecute(other, pg ? "BEGIN" : "START TRANSACTION");
  platform::db::testing::MustExecute(
      other, "UPDATE SMSOutgoingClaims SET ClaimedBy='bbbbbbbbbbbb.0000cccc/1/1' WHERE Id=1");
  platform::db::testing::MustExecute(other, "UPDATE SMSOutgoing SET Status=9 WHERE Id=1");
  m_sim.With([](Modem& m) { m.DeliverStatusReport("ME", 1, 0); });
  // The server's outcome (the statement that writes MessageRef) waits for the row.
  ASSERT_TRUE(WaitUntil([&] {
    return pg ? engine::queue::testing::CountRows(
                    m_peer, "pg_stat_activity",
                    "wait_event_type='Lock' AND query LIKE '%MessageRef%'") > 0
              : engine::queue::testing::CountRows(m_peer, "information_schema.PROCESSLIST",
                                                  "INFO LIKE 'UPDATE SMSOutgoing%MessageRef%'") > 0;
  }));
  platform::db::testing::MustExecute(other, "COMMIT");
  ASSERT_TRUE(WaitUntil([&] { return Stored() == 0; }));
  EXPECT_EQ(Status(1), jsSentNotConfirmed);
  EXPECT_EQ(ReadNotifications(m_peer).size(), 0u);
}

// No Id left for a new notification: the sent jobs' notifications are not stored, and the
// event log says so once, and its end once, with how many were refused. (It also wrote the
// lack of Ids once for each notification, 27-88 records a run.)
TEST_P(IncomingQueued, NoIdLeftForNotificationsIsSaidOnceAndItsEndOnce) {
  TestServer::SetRootValue("GenSentNotifications", "1");
  const char* const table = "SMSNotifications";
  Execute(m_peer, "DELETE FROM SMSQueueIds WHERE TableName=?", {table});
  Execute(m_peer, "INSERT INTO SMSQueueIds (TableName, LastId) VALUES (?, 2147483647)", {table});
  constexpr int32_t kRefused = 4;
  engine::queue::testing::InsertJobs(m_peer, 1, kRefused, 1);
  platform::eventlog::testing::EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  StartServer();
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  // Every job sent (the server deletes a sent row once a later one is sent).
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<engine::queue::testing::OutgoingRow> rows = ReadOutgoing(m_peer);
        return std::all_of(rows.begin(), rows.end(),
                           [](const auto& row) { return row.status == jsSent; }) &&
               Status(kRefused) == jsSent;
      },
      std::chrono::seconds(60)))
      << engine::queue::testing::DescribeRows(m_peer, "SELECT Id, Status FROM SMSOutgoing");
  // Room made: the next job's notification is stored.
  Execute(m_peer, "UPDATE SMSQueueIds SET LastId=0 WHERE TableName=?", {table});
  engine::queue::testing::InsertJobs(m_peer, kRefused + 1, 1, 1);
  std::vector<NotificationRow> notes;
  ASSERT_TRUE(WaitUntil([&] { return !(notes = ReadNotifications(m_peer)).empty(); },
                        std::chrono::seconds(60)));
  EXPECT_EQ(notes[0].originalId, kRefused + 1);
  EXPECT_TRUE(m_server->StopCleanly());
  m_started = false;

  using platform::eventlog::testing::TextsHolding;
  const std::vector<platform::eventlog::testing::EventRecord> records = events.Drain();
  EXPECT_EQ(TextsHolding(records, {"No Id is left for a new row of SMSNotifications"}).size(), 1u);
  const std::vector<std::string> ends =
      TextsHolding(records, {"New rows of SMSNotifications", "get Ids again, after "});
  ASSERT_EQ(ends.size(), 1u);
  // PostgreSQL asks for an Id twice per notification: for the statement that stores it with
  // the job's outcome, then for its own.
  const std::string after = "get Ids again, after ";
  EXPECT_GE(std::atoi(ends[0].c_str() + ends[0].find(after) + after.size()), kRefused) << ends[0];
}

// No Id left for a received text: it stays on the device, the event log says so once and its
// end once, and the slot is not taken for one that cannot reach its database. (The poll loop
// also wrote the refusal as its own lasting failure, and its end, and called the slot's
// trouble "Cannot connect to database".)
TEST_P(IncomingQueued, NoIdLeftForTextsIsSaidOnceAndTheTextWaitsOnTheDevice) {
  const char* const table = "SMSIncoming";
  Execute(m_peer, "DELETE FROM SMSQueueIds WHERE TableName=?", {table});
  Execute(m_peer, "INSERT INTO SMSQueueIds (TableName, LastId) VALUES (?, 2147483647)", {table});
  platform::eventlog::testing::EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  StartServer();
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  m_sim.With([](Modem& m) { m.DeliverText("ME", "+447700900123", "kept"); });
  ASSERT_TRUE(ListedAgain(3));
  EXPECT_EQ(Stored(), 1u);
  EXPECT_TRUE(ReadIncoming(m_peer).empty());
  EXPECT_EQ(m_server->HandsetErrorText(1), "Errors have occurred, please check Event Log");

  Execute(m_peer, "UPDATE SMSQueueIds SET LastId=0 WHERE TableName=?", {table});
  ASSERT_TRUE(WaitUntil([&] { return ReadIncoming(m_peer).size() == 1 && Stored() == 0; },
                        std::chrono::seconds(60)));
  EXPECT_EQ(ReadIncoming(m_peer)[0].data, "kept");
  EXPECT_TRUE(m_server->StopCleanly());
  m_started = false;

  using platform::eventlog::testing::TextsHolding;
  const std::vector<platform::eventlog::testing::EventRecord> records = events.Drain();
  EXPECT_EQ(
      TextsHolding(records, {"No Id is left for a new row of SMSIncoming", "(data source"}).size(),
      1u);
  EXPECT_EQ(TextsHolding(records, {"New rows of SMSIncoming", "get Ids again, after "}).size(), 1u);
  EXPECT_TRUE(TextsHolding(records, {"works again"}).empty());
}

// One received text that cannot be stored (no Id left in SMSIncoming) waits on the device
// alone: the delivery reports and texts listed after it are handled in the same passes, so the
// device's storage never fills; the event log says once that the text waits and why, and once
// that none waits any more. (The text's refusal ended every pass: the reports behind it were
// never settled nor deleted, the storage filled, and the device refused the texts and reports
// that came next, which were lost; their jobs waited for a report for good.)
TEST_P(IncomingQueued, ATextThatCannotBeStoredHoldsNoOtherMessage) {
  TestServer::SetRootValue("UseDeliveryReports", "1");
  TestServer::SetRootValue("GenDeliveryReports", "1");
  TestServer::SetRootValue("GenSentNotifications", "0");
  const char* const table = "SMSIncoming";
  Execute(m_peer, "DELETE FROM SMSQueueIds WHERE TableName=?", {table});
  Execute(m_peer, "INSERT INTO SMSQueueIds (TableName, LastId) VALUES (?, 2147483647)", {table});
  constexpr int32_t kJobs = 4;  // the last one hears "still trying" until the end
  engine::queue::testing::InsertJobs(m_peer, 1, kJobs, 1);
  platform::eventlog::testing::EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  StartServer({"--condition-quiet-ms", "0"});
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  ASSERT_TRUE(WaitUntil([&] {
    for (int32_t id = 1; id <= kJobs; ++id) {
      if (Status(id) != jsSentNotConfirmed) return false;
    }
    return true;
  }));
  // The jobs that reports settled, by their notifications (a sent row is deleted once a later
  // one is sent).
  const auto delivered = [&] {
    std::vector<int32_t> jobs;
    for (const NotificationRow& n : ReadNotifications(m_peer)) {
      if (n.type == ntDeliveryReport) jobs.push_back(n.originalId);
    }
    return jobs;
  };
  // Texts and reports in the one storage that holds both, the waiting text listed first.
  int refused = 0;
  m_sim.With([&](Modem& m) {
    m.DeliverText("ME", "+447700900123", "first");
    for (int32_t reference = 1; reference < kJobs; ++reference) {
      refused += m.DeliverStatusReport("ME", reference, 0) == 0;
    }
    m.DeliverText("ME", "+447700900456", "second");
  });
  const auto onlyTheTextsStay = [&](size_t texts) {
    return tools::testing::WaitForProgress([&] { return Stored() == texts; },
                                           [&] { return static_cast<int64_t>(Stored()); });
  };
  ASSERT_TRUE(onlyTheTextsStay(2));
  EXPECT_EQ(delivered(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Status(kJobs), jsSentNotConfirmed);
  // Twice the storage's room in reports, round by round, and a third text.
  constexpr int kReportsARound = 20;
  for (int round = 0; round < 3; ++round) {
    m_sim.With([&](Modem& m) {
      for (int n = 0; n < kReportsARound; ++n) {
        refused += m.DeliverStatusReport("ME", kJobs, 0x20) == 0;
      }
      if (round == 2) refused += m.DeliverText("ME", "+447700900789", "third") == std::vector{0};
    });
    ASSERT_TRUE(onlyTheTextsStay(round == 2 ? 3 : 2));
  }
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(ReadIncoming(m_peer).empty());
  EXPECT_EQ(m_server->HandsetErrorText(1), "Errors have occurred, please check Event Log");

  m_sim.With([](Modem& m) { m.DeliverStatusReport("ME", kJobs, 0); });
  Execute(m_peer, "UPDATE SMSQueueIds SET LastId=0 WHERE TableName=?", {table});
  std::vector<IncomingRow> rows;
  ASSERT_TRUE(WaitUntil([&] { return (rows = ReadIncoming(m_peer)).size() == 3 && Stored() == 0; }));
  std::vector<std::string> texts;
  for (const IncomingRow& row : rows) texts.push_back(row.data);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(delivered(), (std::vector<int32_t>{1, 2, 3, kJobs}));
  EXPECT_TRUE(WaitUntil([&] { return m_server->HandsetErrorText(1) == ""; }));
  EXPECT_TRUE(m_server->StopCleanly());
  m_started = false;

  using platform::eventlog::testing::TextsHolding;
  const std::vector<platform::eventlog::testing::EventRecord> records = events.Drain();
  EXPECT_EQ(TextsHolding(records, {"A text received by handset 1 waits on the device: it cannot "
                                   "be stored (No Id is left for a new row of SMSIncoming"})
                .size(),
            1u);
  EXPECT_EQ(TextsHolding(records, {"No received text waits on the device of handset 1 any more: "
                                   "3 text(s) waited there"})
                .size(),
            1u);
}

// A text whose values the database refuses (a trigger plays the rule; SQLite has the simplest
// one) waits on the device alone too, and the text behind it is stored.
TEST_P(IncomingQueued, ATextRefusedForItsValuesWaitsAlone) {
  if (GetParam().dialect != platform::db::Dialect::SQLite) GTEST_SKIP() << "SQLite trigger";
  Execute(m_peer,
          "CREATE TRIGGER RefusedText BEFORE INSERT ON SMSIncoming WHEN NEW.Data='refused' "
          "BEGIN SELECT RAISE(ABORT, 'not this text'); END");
  platform::eventlog::testing::EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  StartServer();
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  m_sim.With([](Modem& m) {
    m.DeliverText("ME", "+447700900123", "refused");
    m.DeliverText("ME", "+447700900456", "kept");
  });
  std::vector<IncomingRow> rows;
  ASSERT_TRUE(WaitUntil([&] { return !(rows = ReadIncoming(m_peer)).empty() && Stored() == 1; }));
  ASSERT_TRUE(ListedAgain(3));
  rows = ReadIncoming(m_peer);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].data, "kept");
  EXPECT_EQ(Stored(), 1u);
  EXPECT_TRUE(m_server->StopCleanly());
  m_started = false;
  using platform::eventlog::testing::TextsHolding;
  EXPECT_EQ(TextsHolding(events.Drain(), {"A text received by handset 1 waits on the device: it "
                                          "cannot be stored (", "not this text"})
                .size(),
            1u);
}

TEST_P(IncomingQueued, NothingReceivedIsLostOrStoredTwice) {
  StartServer();
  // The insert fails while the table is missing: the message stays on the device.
  Execute(m_peer, "DROP TABLE SMSIncoming");
  m_sim.With([](Modem& m) { m.DeliverText("ME", "+447700900123", "first"); });
  ASSERT_TRUE(ListedAgain(3));
  EXPECT_EQ(Stored(), 1u);
  engine::queue::testing::RecreateQueueTables(m_peer);
  ASSERT_TRUE(WaitUntil([&] { return ReadIncoming(m_peer).size() == 1 && Stored() == 0; }));

  // The device refuses to delete it twice: it is listed again but stored once.
  m_sim.With([](Modem& m) {
    m.FailCommand("+CMGD", "+CMS ERROR: 500", 2);
    m.DeliverText("ME", "+447700900123", "second");
  });
  ASSERT_TRUE(WaitUntil([&] { return Stored() == 0; }));
  ASSERT_TRUE(ListedAgain(2));
  std::vector<IncomingRow> rows = ReadIncoming(m_peer);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].data, "first");
  EXPECT_EQ(rows[1].data, "second");
}

INSTANTIATE_TEST_SUITE_P(Peers, IncomingQueued, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
