// The queued road through test server processes, each with eight test transports of its own
// that answer at once, so that a server's rate is bound by its claims and outcomes on the
// database rather than by its devices: rows per second from the insertion of a batch of pending
// rows (4000, or VELUMO_BENCH_QUEUE_ROWS) until every row is sent (counter rows_per_s), on
// SQLite, PostgreSQL and MariaDB; and the same with three servers (24 workers) on one PostgreSQL
// or MariaDB queue, where the claims must spread: the three-server run also shows its rate over
// the one-server run's (counter vs_one_server), and a table at the end gives one server, three
// servers and their ratio per database. Uses the peers of VELUMO_TEST_DB_DIR when set, else
// starts its own. The peers run with durability relaxed, so the figures compare setups rather
// than predict production throughput.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPeers.h"
#include "engine/EngineTypes.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"

namespace {

using engine::queue::testing::ServerProcess;
using platform::db::testing::Credentials;
using platform::db::testing::Peer;

// Rows per batch: VELUMO_BENCH_QUEUE_ROWS when set (the per-row work grows with the rows the
// table holds, so a longer batch drains more slowly per row), else 4000; 0 when it is no count
// from 1 to 1000000.
int32_t BatchRows() {
  const char* text = std::getenv("VELUMO_BENCH_QUEUE_ROWS");
  if (text == nullptr || *text == '\0') return 4000;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= 1000000 ? static_cast<int32_t>(value) : 0;
}
// The drain is watched at this interval: each look is a scan of the table on the database
// measured, so looking more often takes from what it measures.
constexpr auto kLook = std::chrono::milliseconds(5);

// Per database: rows per second with one server and with three.
std::map<std::string, std::map<int, double>>& Rates() {
  static std::map<std::string, std::map<int, double>> rates;
  return rates;
}

// After the runs, one line per database: one server, three servers, and their ratio.
void PrintRates() {
  std::printf("\nrows/s per database:      one server  three servers  three/one\n");
  for (const auto& [name, byServers] : Rates()) {
    const auto one = byServers.find(1);
    const auto three = byServers.find(3);
    std::printf("%-24s %11.0f", name.c_str(), one == byServers.end() ? 0.0 : one->second);
    if (three != byServers.end()) {
      std::printf("  %13.0f", three->second);
      if (one != byServers.end()) std::printf("  %9.2f", three->second / one->second);
    }
    std::printf("\n");
  }
}
int32_t Unsettled(CDatabaseQueryExecuter& executer) {
  RecordsetPtr rows;
  int32_t affected = 0;
  executer.ExecuteSQL(rows, "SELECT COUNT(*) AS N FROM SMSOutgoing WHERE Status=? OR Status=?",
                      {jsPending, jsProcessing}, affected, CDatabaseQueryExecuter::kQuery, -1, 3);
  return GetFieldLong(rows, "N");
}

void Drain(benchmark::State& state, const Peer& peer) {
  const int32_t batch = BatchRows();
  if (batch == 0) {
    state.SkipWithError("VELUMO_BENCH_QUEUE_ROWS must be a count from 1 to 1000000");
    return;
  }
  bench::EnsurePeers();
  const Credentials credentials = platform::db::testing::PeerCredentials(peer);
  const int servers = static_cast<int>(state.range(0));
  engine::queue::testing::RecreateQueueTables(credentials);
  std::vector<std::unique_ptr<ServerProcess>> processes;
  for (int s = 0; s < servers; ++s) {
    processes.push_back(
        std::make_unique<ServerProcess>(credentials, std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    processes.back()->Start();
  }
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
  CDatabaseQueryExecuter executer(&dispensor);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the servers are up
  double seconds = 0;
  int64_t rows = 0;
  int32_t first = 1;
  for (auto _ : state) {
    engine::queue::testing::InsertJobs(credentials, first, batch);
    const auto began = std::chrono::steady_clock::now();
    while (Unsettled(executer) > 0) std::this_thread::sleep_for(kLook);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    state.SetIterationTime(took.count());
    seconds += took.count();
    rows += batch;
    first += batch;
  }
  for (auto& process : processes) process->StopCleanly();
  const double rate = static_cast<double>(rows) / seconds;
  state.counters["rows_per_s"] = rate;
  static const bool printing = [] { return std::atexit(PrintRates) == 0; }();
  (void)printing;
  std::map<int, double>& rates = Rates()[peer.name];
  rates[servers] = rate;
  if (servers > 1 && rates.count(1)) state.counters["vs_one_server"] = rate / rates[1];
}

constexpr Peer kSQLite = platform::db::testing::kPeers[0];
constexpr Peer kPostgreSQL = platform::db::testing::kPeers[1];
constexpr Peer kMariaDB = platform::db::testing::kPeers[2];

BENCHMARK_CAPTURE(Drain, SQLite, kSQLite)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, PostgreSQL, kPostgreSQL)
    ->Arg(1)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Drain, MariaDB, kMariaDB)
    ->Arg(1)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
