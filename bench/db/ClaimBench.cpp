// Claims per second: W workers, each with its own connection, claim pending rows by
// "UPDATE ... SET Status=1 WHERE Id=? AND Status=0" after "SELECT MIN(Id) ... WHERE Status=0",
// through CDatabaseQueryExecuter, until none is left. Reported as the counter claims_per_s.
// The peers run with durability relaxed (scripts/peers/databases.sh): the figures compare
// worker counts and databases, they are not production throughput.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPeers.h"
#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/db/DBFields.h"
#include "platform/db/testing/DbPeers.h"

namespace {

using platform::db::testing::Credentials;
using platform::db::testing::Peer;

constexpr int kRows = 3000;

// One worker: looks up the lowest pending Id, tries to claim it and starts over, until no row is
// pending. Returns how many rows it won itself. The dispensor is local, so workers share no
// connection.
int ClaimAll(const Credentials& credentials, const std::string& table) {
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
  CDatabaseQueryExecuter executer(&dispensor);
  RecordsetPtr rs;
  int32_t affected = 0;
  int claimed = 0;
  for (;;) {
    executer.ExecuteSQL(rs, "SELECT MIN(Id) AS MinJobId FROM " + table + " WHERE Status=?", {0},
                        affected, CDatabaseQueryExecuter::kQuery, -1, 10);
    // MIN without a match still gives one row, holding NULL, so the end shows as a null field and
    // not as an empty recordset.
    if (IsFieldNull(rs, "MinJobId")) return claimed;
    // The old status in the WHERE clause decides the race: if two workers both read Id 7, the
    // first update changes one row, the second finds Status 1 and changes none, and its worker
    // selects again.
    executer.ExecuteSQL(rs, "UPDATE " + table + " SET Status=? WHERE Id=? AND Status=?",
                        {1, GetFieldLong(rs, "MinJobId"), 0}, affected,
                        CDatabaseQueryExecuter::kNoRecords, -1, 10);
    if (affected == 1) ++claimed;
  }
}

void Claims(benchmark::State& state, const Peer& peer) {
  bench::EnsurePeers();
  const Credentials credentials = platform::db::testing::PeerCredentials(peer);
  const int workers = static_cast<int>(state.range(0));
  platform::db::Connection setup;
  if (FAILED(setup.Open(credentials.dsn, credentials.user, credentials.password))) {
    state.SkipWithError(setup.LastError().description.c_str());
    return;
  }
  double seconds = 0;
  int64_t claims = 0;
  for (auto _ : state) {
    // A new table for each iteration, since the claims leave no pending rows behind.
    const std::string table = platform::db::testing::UniqueTableName("bench");
    platform::db::testing::CreateOutgoingTable(setup, table, kRows);
    std::atomic<int> total{0};
    // The clock starts before the workers do, so their connecting counts too; creating and
    // dropping the table does not.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] { total += ClaimAll(credentials, table); });
    }
    for (auto& t : threads) t.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
    claims += total;
    platform::db::testing::MustExecute(setup, "DROP TABLE " + table);
    // Checked after the drop, so a wrong sum leaves no table behind. Above 3000, some row was
    // counted twice; below, some row was missed.
    if (total != kRows) state.SkipWithError("a row was claimed twice or not at all");
  }
  // Claims of all iterations over their summed time: two iterations of 3000 rows in 1.5 s each
  // give 6000 / 3 = 2000.
  state.counters["claims_per_s"] = seconds > 0 ? static_cast<double>(claims) / seconds : 0;
}

const Peer& PeerNamed(const char* name) {
  for (const Peer& p : platform::db::testing::kPeers) {
    if (std::string(p.name) == name) return p;
  }
  throw std::logic_error("no such peer");
}

// The argument is the number of workers, read by state.range(0).
BENCHMARK_CAPTURE(Claims, SQLite, PeerNamed("SQLite"))
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Claims, PostgreSQL, PeerNamed("PostgreSQL"))
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
