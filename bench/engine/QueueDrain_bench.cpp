// The queued road through test server processes, each with eight test transports of its own that
// answer at once, so that a server's rate is bound by its claims and outcomes on the database
// rather than by its devices: rows per second from the start of the insertion of a batch of pending
// rows until every row is sent (counter rows_per_s), on SQLite, PostgreSQL and MariaDB, with one
// server and with three (24 workers) on one queue. Per run also the processor
// time the database server's own processes used per drained row, in milliseconds, the insert's
// included (counter db_ms_per_row; PostgreSQL's postmaster and backends, MariaDB's mariadbd; none
// for SQLite, which runs inside the servers). The batch lengths: VELUMO_BENCH_QUEUE_ROWS, a list
// such as "4000,64000" (default 4000), each run on fresh tables (VELUMO_BENCH_QUEUE_ROUNDS batches
// in a run, default 3), so that per-row costs compare across queue lengths in one run.
// On PostgreSQL, counters autovacuums and autoanalyses say how often autovacuum reached
// SMSOutgoing during the case (its claims and deletes cost less after a vacuum). Counter
// steal_pct: the share of the machine's processor time that its hypervisor gave to other guests
// during the timed batches (a machine that is quiet inside may be busy outside: its figures
// then move with the neighbours' load).
// VELUMO_BENCH_PIN=1 pins the database server to the lower half of the processors and the benchmark
// with its test servers to the upper half. A table at the end gives per database and batch length:
// one server, three servers, their ratio, and the database's processor time per row of each. Uses
// the peers of VELUMO_TEST_DB_DIR when set, else starts its own. The peers run with durability
// relaxed, so the figures compare setups rather than predict production throughput.
//
// The cases "<database>_notifications" drain with one server that asks for delivery reports and
// stores a sent and a delivery notification for every row (the test transport leaves a report on
// its device for each message, listed in the worker's next pass); a row counts as drained when
// its report has settled it. Nobody takes the notifications during the run; at its end every row
// must have both. Each is run with the test transports answering at once and with each send
// taking send_ms (VELUMO_BENCH_SEND_MS, default 20: a fast transport, whose rate the database
// should not hold back), beside the same one-server case without notifications; the table at the
// end puts them side by side: rows/s with notifications, over the rate without, and the
// database's processor time per row with them.
//
// The cases "<database>_notifications_taken" are the same with four applications taking the
// notifications as they are stored (each reads the oldest and deletes it by its Id, as the
// client library does), so that the engine's inserts meet the applications' deletes; at the end
// every row must have had both notifications, taken or still stored, and no application's
// statement may have failed (a deadlock included). Counter vs_without as above.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchPeers.h"
#include "bench/PeerProcesses.h"
#include "engine/EngineTypes.h"
#include "engine/queue/testing/NotificationApplication.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using engine::queue::testing::ServerProcess;
using platform::db::testing::Credentials;
using platform::db::testing::Peer;
using tools::testtransport::TestServer;

// The batch lengths of VELUMO_BENCH_QUEUE_ROWS ("4000,64000"), else 4000; a 0 among them when
// an entry is no count from 1 to 1000000 (that run then fails with the reason).
std::vector<int64_t> BatchLengths() {
  const char* text = std::getenv("VELUMO_BENCH_QUEUE_ROWS");
  if (text == nullptr || *text == '\0') return {4000};
  std::vector<int64_t> lengths;
  for (const char* at = text;;) {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    const bool good = end != at && (*end == '\0' || *end == ',') && value >= 1 && value <= 1000000;
    lengths.push_back(good ? value : 0);
    if (!good || *end == '\0') break;
    at = end + 1;
  }
  return lengths;
}
// Batches per run: VELUMO_BENCH_QUEUE_ROUNDS (1 to 100), else 3.
int64_t Rounds() {
  const char* text = std::getenv("VELUMO_BENCH_QUEUE_ROUNDS");
  const long value = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
  return value >= 1 && value <= 100 ? value : 3;
}
// The time each send takes in the cases with send_ms: VELUMO_BENCH_SEND_MS (1 to 1000), else 20.
int64_t SendMs() {
  const char* text = std::getenv("VELUMO_BENCH_SEND_MS");
  const long value = text == nullptr ? 0 : std::strtol(text, nullptr, 10);
  return value >= 1 && value <= 1000 ? value : 20;
}
// The drain is watched every 5 ms near its end. Each look is a count over the table on the
// database measured, whose cost grows with the rows left: with many left the next look waits 25 us
// per row (1.6 s at 64,000), far less than the servers take to send them, so a long queue's looks
// cost the database no more than a short one's.
constexpr auto kLook = std::chrono::milliseconds(5);
std::chrono::microseconds NextLook(int32_t left) {
  return std::max<std::chrono::microseconds>(kLook, std::chrono::microseconds(25) * left);
}

struct Figures {
  double rowsPerSecond = 0;
  double dbMsPerRow = -1;  // -1: no database server process (SQLite)
};
// The runs of one database, batch length and send time: by number of servers, and
// kNotifications for one server with notifications.
constexpr int kNotifications = 0;
struct RunKey {
  std::string database;
  int64_t rows = 0;
  int64_t sendMs = 0;
  auto operator<=>(const RunKey&) const = default;
};
std::map<RunKey, std::map<int, Figures>>& Results() {
  static std::map<RunKey, std::map<int, Figures>> results;
  return results;
}

void PrintResults() {
  std::printf(
      "\nper database, batch, send ms    rows/s: one server  three  three/one   db ms/row: one  "
      "three  three/one   notifications: rows/s  vs without  db ms/row\n");
  for (const auto& [key, byServers] : Results()) {
    const auto one = byServers.find(1);
    const auto three = byServers.find(3);
    const auto notified = byServers.find(kNotifications);
    const bool both = one != byServers.end() && three != byServers.end();
    std::printf("%-12s %7lld rows %4lld ms %11.0f", key.database.c_str(),
                static_cast<long long>(key.rows), static_cast<long long>(key.sendMs),
                one == byServers.end() ? 0.0 : one->second.rowsPerSecond);
    if (three != byServers.end()) {
      std::printf(" %6.0f", three->second.rowsPerSecond);
    } else {
      std::printf(" %6s", "-");
    }
    if (both)
      std::printf("  %9.2f", three->second.rowsPerSecond / one->second.rowsPerSecond);
    else
      std::printf("  %9s", "");
    if (one != byServers.end() && one->second.dbMsPerRow >= 0) {
      std::printf("  %14.3f", one->second.dbMsPerRow);
    } else {
      std::printf("  %14s", "-");
    }
    if (both && one->second.dbMsPerRow >= 0) {
      std::printf("  %5.3f  %9.2f", three->second.dbMsPerRow,
                  three->second.dbMsPerRow / one->second.dbMsPerRow);
    } else {
      std::printf("  %5s  %9s", "-", "");
    }
    if (notified != byServers.end()) {
      std::printf("   %21.0f", notified->second.rowsPerSecond);
      if (one != byServers.end()) {
        std::printf("  %10.2f", notified->second.rowsPerSecond / one->second.rowsPerSecond);
      } else {
        std::printf("  %10s", "-");
      }
      if (notified->second.dbMsPerRow >= 0) std::printf("  %9.3f", notified->second.dbMsPerRow);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Rows not yet settled: pending, in processing, and with notifications waiting for their report.
int32_t Unsettled(CDatabaseQueryExecuter& executer, bool notifications) {
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(
      rows, "SELECT COUNT(*) AS N FROM SMSOutgoing WHERE Status=? OR Status=? OR Status=?",
      {jsPending, jsProcessing, notifications ? jsSentNotConfirmed : jsPending}, affected,
      CDatabaseQueryExecuter::kQuery, -1, 3);
  return GetFieldLong(rows, "N");
}

int32_t CountNotifications(CDatabaseQueryExecuter& executer) {
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows, "SELECT COUNT(*) AS N FROM SMSNotifications", {}, affected,
                      CDatabaseQueryExecuter::kQuery, -1, 3);
  return GetFieldLong(rows, "N");
}

// Waits until every row is settled.
void AwaitDrained(CDatabaseQueryExecuter& executer, bool notifications) {
  for (int32_t left; (left = Unsettled(executer, notifications)) > 0;) {
    std::this_thread::sleep_for(NextLook(left));
  }
}

// PostgreSQL: how often autovacuum vacuumed and analysed SMSOutgoing since the table was made
// (the claims and deletes of a long batch cost less once a vacuum has run); -1 elsewhere.
std::pair<int32_t, int32_t> AutovacuumRuns(CDatabaseQueryExecuter& executer, bool postgresql) {
  if (!postgresql) return {-1, -1};
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows,
                      "SELECT CAST(COALESCE(SUM(autovacuum_count), 0) AS INTEGER) AS V, "
                      "CAST(COALESCE(SUM(autoanalyze_count), 0) AS INTEGER) AS A FROM "
                      "pg_stat_user_tables WHERE relname='smsoutgoing'",
                      {}, affected, CDatabaseQueryExecuter::kQuery, -1, 3);
  return {GetFieldLong(rows, "V"), GetFieldLong(rows, "A")};
}

// How the notifications of a run are stored and taken.
enum class Notify { kNone, kStored, kTaken };

void Drain(benchmark::State& state, const Peer& peer, Notify notify) {
  const bool notifications = notify != Notify::kNone;
  const int servers = static_cast<int>(state.range(0));
  const auto batch = static_cast<int32_t>(state.range(1));
  const auto sendMs = static_cast<int32_t>(state.range(2));
  if (batch == 0) {
    state.SkipWithError("VELUMO_BENCH_QUEUE_ROWS must list counts from 1 to 1000000");
    return;
  }
  bench::EnsurePeers();
  const Credentials credentials = platform::db::testing::PeerCredentials(peer);
  const pid_t database = bench::PeerServerPid(peer.name);
  const char* pin = std::getenv("VELUMO_BENCH_PIN");
  if (pin != nullptr && std::string(pin) == "1" && database != 0 &&
      !bench::PinPeerToLowerHalf(database)) {
    state.SkipWithError("the database server could not be pinned");
    return;
  }
  engine::queue::testing::RecreateQueueTables(credentials);
  std::vector<std::unique_ptr<ServerProcess>> processes;
  for (int s = 0; s < servers; ++s) {
    processes.push_back(
        std::make_unique<ServerProcess>(credentials, std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    if (sendMs > 0) {
      for (int32_t h = 1; h <= 8; ++h) {
        tools::testtransport::WriteControlFile(h, "send-ms", std::to_string(sendMs));
      }
    }
    if (notifications) {
      TestServer::SetRootValue("UseDeliveryReports", "1");
      TestServer::SetRootValue("GenDeliveryReports", "1");
      TestServer::SetRootValue("GenSentNotifications", "1");
    }
    processes.back()->Start();
  }
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
  CDatabaseQueryExecuter executer(&dispensor);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the servers are up
  // Untimed: a batch that every worker takes part in, so that the timed ones find the servers up
  // and their connections made (a new backend's first statements cost the database more).
  constexpr int32_t kWarmUp = 400;
  engine::queue::testing::InsertJobs(credentials, 1, kWarmUp);
  AwaitDrained(executer, notifications);
  double seconds = 0, databaseSeconds = 0;
  bench::MachineTicks machine;
  int64_t rows = 0;
  int32_t first = 1 + kWarmUp;
  std::vector<std::unique_ptr<engine::queue::testing::NotificationApplication>> applications;
  for (int a = 0; notify == Notify::kTaken && a < 4; ++a) {
    applications.push_back(
        std::make_unique<engine::queue::testing::NotificationApplication>(credentials));
  }
  for (auto _ : state) {
    // From before the insert: the servers claim while it goes on (a long batch takes seconds to
    // insert), so its time and the database's work for it count too.
    const double databaseBefore = bench::PeerCpuSeconds(database);
    const bench::MachineTicks machineBefore = bench::ReadMachineTicks();
    const auto began = std::chrono::steady_clock::now();
    engine::queue::testing::InsertJobs(credentials, first, batch);
    AwaitDrained(executer, notifications);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    databaseSeconds += bench::PeerCpuSeconds(database) - databaseBefore;
    const bench::MachineTicks machineAfter = bench::ReadMachineTicks();
    machine.total += machineAfter.total - machineBefore.total;
    machine.stolen += machineAfter.stolen - machineBefore.stolen;
    state.SetIterationTime(took.count());
    seconds += took.count();
    rows += batch;
    first += batch;
  }
  for (auto& process : processes) process->StopCleanly();
  bench::Unpin();
  int32_t taken = 0;
  try {
    for (auto& application : applications) {
      for (const auto& [key, count] : application->Finish()) taken += count;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (notifications) {
    const int32_t stored = CountNotifications(executer) + taken;
    if (stored != 2 * (first - 1)) {
      const std::string error =
          "not every row has its sent and its delivery notification: " + std::to_string(stored) +
          " stored for " + std::to_string(first - 1) + " rows";
      state.SkipWithError(error.c_str());
      return;
    }
  }
  Figures figures;
  figures.rowsPerSecond = static_cast<double>(rows) / seconds;
  state.counters["rows_per_s"] = figures.rowsPerSecond;
  const auto [vacuums, analyses] = AutovacuumRuns(executer, peer.dialect == platform::db::Dialect::PostgreSQL);
  if (vacuums >= 0) {
    state.counters["autovacuums"] = vacuums;
    state.counters["autoanalyses"] = analyses;
  }
  if (machine.total > 0) state.counters["steal_pct"] = 100 * machine.stolen / machine.total;
  if (database != 0) {
    figures.dbMsPerRow = databaseSeconds * 1000 / static_cast<double>(rows);
    state.counters["db_ms_per_row"] = figures.dbMsPerRow;
  }
  // The results made before the handler is registered, so that they outlive it.
  static const bool printing = [] { return (Results(), std::atexit(PrintResults) == 0); }();
  (void)printing;
  std::map<int, Figures>& results = Results()[{peer.name, batch, sendMs}];
  if (notify == Notify::kTaken) {
    if (results.count(1))
      state.counters["vs_without"] = figures.rowsPerSecond / results[1].rowsPerSecond;
    return;  // beside the table's figures
  }
  results[notifications ? kNotifications : servers] = figures;
  if (servers > 1 && results.count(1)) {
    state.counters["vs_one_server"] = figures.rowsPerSecond / results[1].rowsPerSecond;
  }
  if (notifications && results.count(1)) {
    state.counters["vs_without"] = figures.rowsPerSecond / results[1].rowsPerSecond;
  }
}

// Per batch length, the server counts given with the transports answering at once, and one
// server with each send taking SendMs().
void Arguments(benchmark::internal::Benchmark* bench, std::vector<int64_t> serverCounts) {
  for (const int64_t rows : BatchLengths()) {
    for (const int64_t servers : serverCounts) bench->Args({servers, rows, 0});
    bench->Args({1, rows, SendMs()});
  }
}

constexpr Peer kSQLite = platform::db::testing::kPeers[0];
constexpr Peer kPostgreSQL = platform::db::testing::kPeers[1];
constexpr Peer kMariaDB = platform::db::testing::kPeers[2];

BENCHMARK_CAPTURE(Drain, SQLite, kSQLite, Notify::kNone)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, {1, 3}); })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, PostgreSQL, kPostgreSQL, Notify::kNone)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      Arguments(b, {1, 3});
    })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, MariaDB, kMariaDB, Notify::kNone)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      Arguments(b, {1, 3});
    })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);
// After the cases without, so that each compares with the one-server case just run.
BENCHMARK_CAPTURE(Drain, SQLite_notifications, kSQLite, Notify::kStored)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, {1}); })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, PostgreSQL_notifications, kPostgreSQL, Notify::kStored)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, {1}); })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, MariaDB_notifications, kMariaDB, Notify::kStored)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, {1}); })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, PostgreSQL_notifications_taken, kPostgreSQL, Notify::kTaken)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, {1}); })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, MariaDB_notifications_taken, kMariaDB, Notify::kTaken)
    ->ArgNames({"servers", "rows", "send_ms"})
    ->Apply([](benchmark::internal::Benchmark* b) { Arguments(b, {1}); })
    ->UseManualTime()
    ->Iterations(Rounds())
    ->Unit(benchmark::kMillisecond);

}  // namespace
