// Reading one long text back: a value of 1 to 8 MiB stored in a table of each database peer,
// read by "SELECT Data ... WHERE Id=1" through platform::db::Connection. The time should grow
// with the value's size, not with its square (a driver may cost what is left of a field for each
// piece it gives: the SQLite driver read 4 KiB pieces of a stored sender's name of megabytes in
// time that grew with its square). Counter MiB_per_s.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/BenchPeers.h"
#include "platform/db/Connection.h"
#include "platform/db/testing/DbPeers.h"

namespace {

using platform::db::testing::Peer;

void ReadLongText(benchmark::State& state, const Peer& peer, const char* type) {
  bench::EnsurePeers();
  const auto credentials = platform::db::testing::PeerCredentials(peer);
  platform::db::Connection connection;
  if (FAILED(connection.Open(credentials.dsn, credentials.user, credentials.password))) {
    state.SkipWithError(connection.LastError().description.c_str());
    return;
  }
  const std::string table = platform::db::testing::UniqueTableName("long");
  platform::db::testing::MustExecute(
      connection, "CREATE TABLE " + table + " (Id int NOT NULL, Data " + type + " NULL)");
  const std::string value(static_cast<size_t>(state.range(0)) << 20, 'n');
  platform::db::testing::MustExecute(connection, "INSERT INTO " + table + " VALUES (1, ?)",
                                     {value});
  for (auto _ : state) {
    std::unique_ptr<platform::db::Recordset> rows;
    if (FAILED(connection.Execute("SELECT Data FROM " + table + " WHERE Id=1", {}, nullptr,
                                  &rows)) ||
        !rows || rows->Field("Data")->ToText().value_or("").size() != value.size()) {
      state.SkipWithError("the value was not read back whole");
      break;
    }
  }
  state.counters["MiB_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  platform::db::testing::MustExecute(connection, "DROP TABLE " + table);
}

const Peer& PeerNamed(const char* name) {
  for (const Peer& peer : platform::db::testing::kPeers) {
    if (std::string(peer.name) == name) return peer;
  }
  return platform::db::testing::kPeers[0];
}

void BM_ReadLongText_SQLite(benchmark::State& state) {
  ReadLongText(state, PeerNamed("SQLite"), "text");
}
void BM_ReadLongText_PostgreSQL(benchmark::State& state) {
  ReadLongText(state, PeerNamed("PostgreSQL"), "text");
}
void BM_ReadLongText_MariaDB(benchmark::State& state) {
  ReadLongText(state, PeerNamed("MariaDB"), "longtext");
}
BENCHMARK(BM_ReadLongText_SQLite)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLongText_PostgreSQL)
    ->RangeMultiplier(2)
    ->Range(1, 8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLongText_MariaDB)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);

}  // namespace
