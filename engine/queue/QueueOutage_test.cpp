// VelumoServer processes (the test server) on one PostgreSQL queue of their own, stopped and
// started again by the tests:
// - three servers: one is killed while it sends, then the database is stopped for 20 s and
//   started again. Every row is sent, none twice except the one in flight at the kill; that row
//   comes back within the liveness period; a row held by a live server across the outage is
//   never taken from it; every handset sends again after the database's return.
// - one server on a slow modem, stopped while the database is down: no row is sent twice.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "engine/EngineTypes.h"
#include "engine/queue/KeptOutcomes.h"
#include "engine/queue/testing/QueueChecks.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "engine/queue/testing/ServerEnvironment.h"
#include "foundation/db/DBFields.h"
#include "platform/eventlog/testing/EventLogCapture.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using engine::queue::testing::OutgoingRow;
using engine::queue::testing::ReadOutgoing;
using engine::queue::testing::ServerEnvironment;
using engine::queue::testing::ServerProcess;
using engine::queue::testing::WaitForProgress;
using platform::db::testing::Credentials;
using platform::eventlog::testing::EventLogCapture;
using tools::modemsim::ModemConfig;
using tools::modemsim::PtyModem;
using Clock = std::chrono::steady_clock;

constexpr int kLivenessSeconds = 3;
// Ticks of a server's claim owner in one liveness period.
constexpr int64_t kTicksPerLiveness = 10;

void Peers(const char* command) {
  const std::string line = std::string(VELUMO_PEERS_SCRIPT) + " " + command + " '" +
                           getenv("VELUMO_TEST_DB_DIR") + "' postgresql";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The rows of SMSOutgoing no longer pending or in processing; -1 while they cannot be read.
int64_t SettledRows(const Credentials& peer) {
  try {
    int64_t settled = 0;
    for (const OutgoingRow& row : ReadOutgoing(peer)) {
      settled += row.status != jsPending && row.status != jsProcessing ? 1 : 0;
    }
    return settled;
  } catch (...) {
    return -1;
  }
}

// Each registered server's Beat, by owner name: its own clock, which moves a tick (a tenth of
// the liveness period) at a time while it reaches the database.
std::map<std::string, int64_t> Beats(const Credentials& peer) {
  std::map<std::string, int64_t> beats;
  try {
    CDBConnectionDispensor dispensor;
    RecordsetPtr rows =
        engine::queue::testing::Select(peer, dispensor, "SELECT Owner, Beat FROM SMSQueueOwners");
    for (; rows && !rows->IsEOF(); rows->MoveNext()) {
      beats[GetFieldString(rows, "Owner")] = GetFieldLong(rows, "Beat");
    }
  } catch (...) {
  }
  return beats;
}

// How far the least advanced of the servers registered in `since` has beaten since (0 for one
// that is gone).
int64_t TicksSince(const Credentials& peer, const std::map<std::string, int64_t>& since) {
  const std::map<std::string, int64_t> now = Beats(peer);
  int64_t least = -1;
  for (const auto& [owner, beat] : since) {
    const auto found = now.find(owner);
    const int64_t ticks = found == now.end() ? 0 : found->second - beat;
    least = least < 0 ? ticks : std::min(least, ticks);
  }
  return std::max<int64_t>(least, 0);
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

// What a failed wait after the database's return shows: the owners, the killed server's row with
// its claim record, every claimed row, the database's sessions, what each server sent (after
// the return too) and the servers' event logs.
std::string Report(const Credentials& peer, int32_t id,
                   const std::vector<std::unique_ptr<ServerProcess>>& servers,
                   const std::vector<pid_t>& pids, Clock::time_point back,
                   EventLogCapture& events) {
  using engine::queue::testing::DescribeRows;
  const std::string row = std::to_string(id);
  std::string report = "\nSMSQueueOwners:\n" + DescribeRows(peer, "SELECT * FROM SMSQueueOwners");
  report += "job " + row + ":\n" +
            DescribeRows(
                peer, "SELECT Id, Status, Handset, RetryCount FROM SMSOutgoing WHERE Id=" + row) +
            "its claim record:\n" +
            DescribeRows(peer, "SELECT * FROM SMSOutgoingClaims WHERE Id=" + row) +
            "rows in processing:\n" +
            DescribeRows(peer,
                         "SELECT SMSOutgoing.Id, Handset, RetryCount, ClaimedBy FROM SMSOutgoing "
                         "LEFT JOIN SMSOutgoingClaims ON SMSOutgoingClaims.Id=SMSOutgoing.Id "
                         "WHERE Status=1 ORDER BY SMSOutgoing.Id") +
            "sessions:\n" +
            DescribeRows(peer, "SELECT state, COUNT(*) AS N FROM pg_stat_activity GROUP BY state");
  for (size_t s = 0; s < servers.size(); ++s) {
    servers[s]->Enter();
    report += "server " + std::to_string(s) + " (process " + std::to_string(pids[s]) + "):";
    for (int32_t h : {1, 2}) {
      const auto sent = tools::testtransport::ReadSent(h);
      const auto after = std::count_if(sent.begin(), sent.end(), [&](const auto& record) {
        return Clock::time_point(std::chrono::nanoseconds(record.monotonicNs)) > back;
      });
      report += " handset " + std::to_string(h) + " sent " + std::to_string(sent.size()) + " (" +
                std::to_string(after) + " after the return)";
    }
    report += "\n";
  }
  report += "event log:\n";
  for (const auto& record : events.Drain()) report += record.raw + "\n";
  return report;
}

TEST(QueueOutage, KilledServerAndDatabaseOutageLoseNothingAndSendNothingTwice) {
  ServerEnvironment environment;
  const Credentials peer = platform::db::testing::PeerCredentials(platform::db::testing::kPeers[1]);
  engine::queue::testing::RecreateQueueTables(peer);
  // For handset 1 only, and the third server starts once the first two have sent four each: the
  // other handsets drained the queue before a later server's handset 1 had sent four.
  engine::queue::testing::InsertJobs(peer, 1, 300, 1);
  EventLogCapture events;
  setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
  std::vector<std::unique_ptr<ServerProcess>> servers;
  for (int s = 0; s < 3; ++s) {
    servers.push_back(
        std::make_unique<ServerProcess>(peer, std::vector<int32_t>{1, 2}, kLivenessSeconds));
  }
  // Server 0 is killed while its handset 1 sends; server 1 holds a send across the outage.
  servers[0]->Script(1, "ok\nok\nok\nhold\n");
  servers[1]->Script(1, "ok\nok\nok\nhold\n");
  std::vector<pid_t> pids(servers.size(), -1);
  const auto start = [&](size_t s) {
    servers[s]->Start();
    pids[s] = servers[s]->Pid();
  };
  // Every send of every server: the progress of the work.
  const auto sends = [&] {
    int64_t count = 0;
    for (const auto& [id, began] : Sends(servers, {1, 2})) count += began.size();
    return count;
  };
  start(0);
  start(1);
  int32_t inFlight = 0, held = 0;
  ASSERT_TRUE(WaitForProgress(
      [&] {
        for (auto* slot : {&inFlight, &held}) {
          ServerProcess& server = *servers[slot == &inFlight ? 0 : 1];
          server.Enter();
          const auto sent = tools::testtransport::ReadSent(1);
          if (sent.size() >= 4) *slot = sent[3].jobId;
        }
        return inFlight != 0 && held != 0;
      },
      sends));
  start(2);
  unsetenv("VELUMO_EVENTLOG_SOCKET");
  servers[0]->Kill();

  // More work, and the database goes away while it is being sent.
  engine::queue::testing::InsertJobs(peer, 301, 300);
  Peers("halt");
  std::this_thread::sleep_for(std::chrono::seconds(20));
  Peers("resume");
  const auto back = Clock::now();
  // The servers' clocks at the return (none beat while the database was away).
  const std::map<std::string, int64_t> beatsBack = Beats(peer);

  // The killed server's row comes back within the liveness period, counted in the surviving
  // servers' ticks since the return; the live server's held row stays claimed by it.
  size_t inFlightSends = 0;
  ASSERT_TRUE(WaitForProgress(
      [&] {
        const auto sent = Sends(servers, {1, 2});
        const auto it = sent.find(inFlight);
        inFlightSends = it == sent.end() ? 0 : it->second.size();
        return inFlightSends == 2;
      },
      sends))
      << "job " << inFlight << " was sent " << inFlightSends << " time(s)"
      << Report(peer, inFlight, servers, pids, back, events);
  int64_t ticks = 0;
  for (const auto& [owner, beat] : Beats(peer)) {
    if (const auto at = beatsBack.find(owner); at != beatsBack.end()) {
      ticks = std::max(ticks, beat - at->second);
    }
  }
  EXPECT_LE(ticks, 3 * kTicksPerLiveness) << "the killed server's row came back late";
  // Two liveness periods of every live server pass.
  const std::map<std::string, int64_t> live = Beats(peer);
  ASSERT_TRUE(WaitForProgress([&] { return TicksSince(peer, live) >= 2 * kTicksPerLiveness; },
                              [&] { return TicksSince(peer, live); }));
  for (const OutgoingRow& row : ReadOutgoing(peer)) {
    if (row.id == held) {
      EXPECT_EQ(row.status, jsProcessing);
    }
  }
  servers[1]->Enter();
  tools::testtransport::WriteControlFile(1, "release", "");

  // Work for each handset number after the return, until every live handset has taken some: two
  // workers share each number, and on a busy machine one of them may take a whole batch.
  const auto everyHandsetSentAgain = [&] {
    for (size_t s = 1; s < servers.size(); ++s) {
      servers[s]->Enter();
      for (int32_t h : {1, 2}) {
        const auto sent = tools::testtransport::ReadSent(h);
        if (std::none_of(sent.begin(), sent.end(), [&](const auto& record) {
              return Clock::time_point(std::chrono::nanoseconds(record.monotonicNs)) > back;
            })) {
          return false;
        }
      }
    }
    return true;
  };
  // A new batch whenever the last one is taken, at most kBatches.
  constexpr int kBatches = 50;
  int32_t jobs = 600;
  int batches = 0;
  const auto batch = [&] {
    engine::queue::testing::InsertJobs(peer, jobs + 1, 20, 1);
    engine::queue::testing::InsertJobs(peer, jobs + 21, 20, 2);
    jobs += 40;
    ++batches;
  };
  batch();
  EXPECT_TRUE(WaitForProgress(
      [&] {
        if (everyHandsetSentAgain() || batches == kBatches) return true;
        if (engine::queue::testing::CountRows(peer, "SMSOutgoing", "Status=0") == 0) batch();
        return false;
      },
      sends));
  EXPECT_TRUE(everyHandsetSentAgain())
      << "a live handset took no job of " << batches << " batches after the return"
      << Report(peer, inFlight, servers, pids, back, events);
  ASSERT_TRUE(WaitForProgress([&] { return Settled(peer); }, [&] { return SettledRows(peer); }));
  for (size_t s = 1; s < servers.size(); ++s) EXPECT_TRUE(servers[s]->StopCleanly());

  std::map<int32_t, size_t> times;
  for (const auto& [id, began] : Sends(servers, {1, 2})) times[id] = began.size();
  std::map<int32_t, size_t> expected;
  for (int32_t id = 1; id <= jobs; ++id) expected[id] = id == inFlight ? 2 : 1;
  EXPECT_EQ(times, expected);
  for (const OutgoingRow& row : ReadOutgoing(peer)) EXPECT_EQ(row.status, jsSent) << row.id;
}

// Queued mode on a modem that answers after 300 ms: the database goes away while the server
// sends, and once the outcome of the message in flight could not be written the server is
// stopped with SIGTERM. The stop keeps that outcome: written once the database is back within the
// drain, or else kept in the state folder (named in the event log) and written by the next start
// before it claims. No row reaches the modem twice. (The server ended at once and dropped the
// outcome; the row stayed claimed, was taken back as a dead server's and sent again.)
TEST(QueueOutage, StopWhileTheDatabaseIsDownSendsNoRowTwice) {
  struct Case {
    const char* name;
    bool backDuringDrain;
    const char* drainMs;  // the drain that waits for the database is long: it ends once written
  };
  const Case kCases[] = {{"database back during the drain", true, "120000"},
                         {"database back after the stop", false, "3000"}};
  constexpr int32_t kRows = 30;
  const std::string kKept = "could not be written to the queue database before the server stopped";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ServerEnvironment environment;
    const Credentials peer =
        platform::db::testing::PeerCredentials(platform::db::testing::kPeers[1]);
    engine::queue::testing::RecreateQueueTables(peer);
    engine::queue::testing::InsertJobs(peer, 1, kRows);
    PtyModem modem(ModemConfig{.messageDelayMs = 300});
    ServerProcess server(peer, {}, kLivenessSeconds);
    server.UseModem(1, modem.DevicePath());
    EventLogCapture events;
    const auto start = [&](const char* drainMs) {
      setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
      // The device's time-outs a quarter of their length, not less: on a loaded machine the
      // simulated modem's answers may take a second, and a send timed out is never sent again.
      setenv("VELUMO_GSM_TIMING_SCALE", "0.25", 1);
      server.Start({"--stop-drain-ms", drainMs});
      unsetenv("VELUMO_EVENTLOG_SOCKET");
      unsetenv("VELUMO_GSM_TIMING_SCALE");
    };
    start(c.drainMs);
    server.Enter();
    const std::string keptFile = KeptOutcomes::DefaultPath();
    const auto keptSize = [&] {
      std::error_code error;
      const auto size = std::filesystem::file_size(keptFile, error);
      return error ? 0 : size;
    };
    // The database goes away while a message is in flight, whose outcome the server then keeps.
    // A halt between two messages finds none in flight (the claim fails, nothing is sent): the
    // database comes back and goes away again.
    bool inFlight = false;
    // The server's event-log records read so far.
    std::vector<platform::eventlog::testing::EventRecord> records;
    const auto passFailures = [&] {
      while (auto record = events.Next(0)) records.push_back(*record);
      return std::count_if(records.begin(), records.end(), [&](const auto& record) {
        return record.text.find("Function: CHandset::PollLoop_PerminentConnection\n") !=
                   std::string::npos &&
               record.text.find("data source " + peer.dsn) != std::string::npos;
      });
    };
    const auto submissions = [&] { return static_cast<int64_t>(modem.Submissions().size()); };
    for (int attempt = 0; attempt < 5 && !inFlight; ++attempt) {
      const int64_t sent = submissions();
      ASSERT_TRUE(WaitForProgress([&] { return submissions() >= std::max<int64_t>(8, sent + 1); },
                                  submissions));
      // An outcome kept earlier was written before this message was claimed.
      const auto before = keptSize();
      const auto failures = passFailures();
      Peers("halt");
      // The worker's pass meets the outage: after keeping the outcome of the message in flight,
      // or, with none in flight, at its claim. Either way the pass's failure is written.
      ASSERT_TRUE(WaitForProgress([&] { return passFailures() > failures; }, submissions));
      inFlight = keptSize() > before;
      if (!inFlight) Peers("resume");
    }
    ASSERT_TRUE(inFlight) << "no halt found a message in flight";
    server.SignalStop();
    if (c.backDuringDrain) {
      ASSERT_TRUE(WaitForProgress([&] { return server.EngineStatus() == esStopping; }));
      Peers("resume");
    }
    EXPECT_TRUE(server.StopCleanly(150000));
    // The row whose outcome the stop kept, named in the event log.
    int32_t kept = 0;
    for (const auto& record : events.Drain()) records.push_back(record);
    for (const auto& record : records) {
      if (record.text.find(kKept) == std::string::npos) continue;
      const size_t job = record.text.find("The outcome of job ");
      ASSERT_NE(job, std::string::npos) << record.text;
      kept = std::atoi(record.text.c_str() + job + 19);
    }
    EXPECT_EQ(kept != 0, !c.backDuringDrain);
    if (!c.backDuringDrain) Peers("resume");

    start("8000");
    ASSERT_TRUE(WaitForProgress([&] { return Settled(peer); },
                                [&] { return SettledRows(peer) + submissions(); }));
    EXPECT_TRUE(server.StopCleanly());
    std::map<std::string, int> sends;
    for (const auto& submission : modem.Submissions()) {
      ++sends[submission.pduHex + "|" + submission.number + "|" + submission.text];
    }
    EXPECT_EQ(modem.Submissions().size(), static_cast<size_t>(kRows));
    EXPECT_EQ(sends.size(), static_cast<size_t>(kRows));
    for (const OutgoingRow& row : ReadOutgoing(peer)) EXPECT_EQ(row.status, jsSent) << row.id;
    if (kept != 0) {
      bool recorded = false;
      for (const auto& record : events.Drain()) {
        recorded |= record.text.find("The outcome of job " + std::to_string(kept) +
                                     " of SMSOutgoing (status 2) on handset 1, kept in ") !=
                        std::string::npos &&
                    record.text.find("is now recorded") != std::string::npos;
      }
      EXPECT_TRUE(recorded);
    }
  }
}

// A database outage with one server sending: its worker writes the outage once, naming the data
// source, and its end once, with the number of failed passes. (It wrote the same error at every
// failed pass, a minute apart with the server's waits, naming no data source, and nothing said
// when the database was back.) A server stopped during the outage says no end: its last passes
// take no rows and show nothing of the database.
TEST(QueueOutage, OutageIsWrittenOnceNamedAndItsEndOnce) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped during the outage" : "database back");
    ServerEnvironment environment;
    const Credentials peer =
        platform::db::testing::PeerCredentials(platform::db::testing::kPeers[1]);
    engine::queue::testing::RecreateQueueTables(peer);
    EventLogCapture events;
    setenv("VELUMO_EVENTLOG_SOCKET", events.Path().c_str(), 1);
    ServerProcess server(peer, {1}, kLivenessSeconds);
    server.Start({"--failure-ms", "200"});
    unsetenv("VELUMO_EVENTLOG_SOCKET");
    engine::queue::testing::InsertJobs(peer, 1, 3);
    ASSERT_TRUE(WaitForProgress([&] { return Settled(peer); }, [&] { return SettledRows(peer); }));

    const std::string loop = "Function: CHandset::PollLoop_PerminentConnection\n";
    const std::string named = "On: handset 1 (Test), data source " + peer.dsn + "\n";
    const std::string back = "handset 1 (Test), data source " + peer.dsn + ": works again after ";
    std::vector<platform::eventlog::testing::EventRecord> records;
    const auto arrived = [&](const std::string& part) {
      while (auto record = events.Next(0)) records.push_back(*record);
      return std::any_of(records.begin(), records.end(), [&](const auto& record) {
        return record.text.find(loop) != std::string::npos &&
               record.text.find(part) != std::string::npos;
      });
    };
    Peers("halt");
    ASSERT_TRUE(WaitForProgress([&] { return arrived(named); },
                                [&] { return static_cast<int64_t>(records.size()); }));
    // Passes go on failing, every 200 ms.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (stopped) {
      EXPECT_TRUE(server.StopCleanly());
    }
    Peers("resume");
    if (!stopped) {
      engine::queue::testing::InsertJobs(peer, 4, 3);
      ASSERT_TRUE(WaitForProgress([&] { return arrived(back); },
                                  [&] { return static_cast<int64_t>(records.size()); }));
      ASSERT_TRUE(
          WaitForProgress([&] { return Settled(peer); }, [&] { return SettledRows(peer); }));
      EXPECT_TRUE(server.StopCleanly());
    }
    for (auto& record : events.Drain()) records.push_back(record);

    using platform::eventlog::testing::TextsHolding;
    const auto errors = TextsHolding(records, {loop}, 3);
    const auto ends = TextsHolding(records, {loop, back});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(named), std::string::npos) << errors[0];
    ASSERT_EQ(ends.size(), stopped ? 0u : 1u);
    if (!stopped) {
      EXPECT_GE(std::atoi(ends[0].c_str() + ends[0].find(back) + back.size()), 2) << ends[0];
      for (const OutgoingRow& row : ReadOutgoing(peer)) EXPECT_EQ(row.status, jsSent) << row.id;
    }
  }
}

}  // namespace
