// Receiving in queued mode: the test server with a "GSM Modem" slot on the simulated modem
// (in this process) and SMSIncoming on SQLite or PostgreSQL.
// - Receive: a batch of texts delivered to the modem at once, timed until every one is a row
//   and the device is empty again (counter msgs_per_s).
// - Latency: one text at a time, from the first listing (AT+CMGL) after its delivery to its row
//   (counters median_ms, p99_ms). The table is polled every millisecond, so a figure carries
//   up to a millisecond of polling.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPeers.h"
#include "engine/queue/testing/QueueServer.h"
#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/db/DBFields.h"
#include "tools/modemsim/PtyModem.h"
#include "tools/testtransport/TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using engine::queue::testing::ServerProcess;
using platform::db::testing::Credentials;
using platform::db::testing::Peer;
using tools::modemsim::Modem;
using tools::modemsim::PtyModem;
using tools::testtransport::TestServer;

// The simulated modem's storage is sized from this, 2 * 100 = 200 messages, so raising it raises
// the capacity too and a whole batch still fits.
constexpr int kBatch = 100;
constexpr int kSingles = 20;

// Members are built in declaration order, so `credentials` and `sim` exist before the constructor
// body uses them, and `sim` is destroyed after `server`.
struct Setup {
  explicit Setup(const Peer& peer)
      : credentials(platform::db::testing::PeerCredentials(peer)),
        sim(tools::modemsim::ModemConfig{.storageCapacity = 2 * kBatch}) {
    engine::queue::testing::RecreateQueueTables(credentials);
    server = std::make_unique<ServerProcess>(credentials, std::vector<int32_t>{});
    TestServer::SetSlotValue(1, "Transport", "GSM Modem");
    TestServer::SetSlotValue(1, "Enabled", "1");
    TestServer::SetSlotValue(1, "Incoming", "1");
    TestServer::SetSlotValue(1, "CommPort", sim.DevicePath());
    // A process inherits the environment as it stands when it is started, so this and the slot's
    // values are set before Start.
    setenv("VELUMO_GSM_TIMING_SCALE", "0.05", 1);
    // The wait after it ends at the server's first listing, which keeps the start-up out of both
    // benchmarks' figures.
    server->Start();
    while (Listings() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dispensor.SetConnectionParameters(credentials.dsn, credentials.user, credentials.password);
  }
  // Runs before any member is destroyed, so the modem still answers while the server shuts down.
  ~Setup() { server->StopCleanly(); }

  // Counts over all commands logged so far, so callers compare it with an earlier count. The 4
  // asks for messages of every status in PDU mode.
  size_t Listings() {
    size_t n = 0;
    for (const auto& line : sim.CommandLines()) n += line == "AT+CMGL=4" ? 1 : 0;
    return n;
  }
  size_t Stored() {
    size_t n = 0;
    sim.With([&](Modem& m) { n = m.Messages("ME").size(); });
    return n;
  }
  int32_t Rows() {
    CDatabaseQueryExecuter executer(&dispensor);
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(rows, "SELECT COUNT(*) AS N FROM SMSIncoming", {}, affected,
                        CDatabaseQueryExecuter::kQuery, -1, 3);
    return GetFieldLong(rows, "N");
  }
  // `delivered` runs on across calls, so no two texts are alike: the second batch of 100 starts at
  // "Benchmark message 101".
  void Deliver(int count) {
    sim.With([&](Modem& m) {
      for (int i = 0; i < count; ++i) {
        m.DeliverText("ME", "+447700900123", "Benchmark message " + std::to_string(++delivered));
      }
    });
  }

  Credentials credentials;
  int delivered = 0;
  PtyModem sim;
  std::unique_ptr<ServerProcess> server;
  CDBConnectionDispensor dispensor;
};

void Receive(benchmark::State& state, const Peer& peer) {
  bench::EnsurePeers();
  Setup setup(peer);
  double seconds = 0;
  int64_t messages = 0;
  for (auto _ : state) {
    // Rows stay in the table between iterations, so the target is relative: with 100 rows from the
    // first batch, the second waits for 200.
    const int32_t before = setup.Rows();
    const auto began = Clock::now();
    setup.Deliver(kBatch);
    // A row can appear while its message is still on the device, so the clock stops only after
    // both waits. The next batch then also finds the storage empty.
    while (setup.Rows() < before + kBatch)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (setup.Stored() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::chrono::duration<double> took = Clock::now() - began;
    state.SetIterationTime(took.count());
    seconds += took.count();
    messages += kBatch;
  }
  state.counters["msgs_per_s"] = static_cast<double>(messages) / seconds;
}

void Latency(benchmark::State& state, const Peer& peer) {
  bench::EnsurePeers();
  Setup setup(peer);
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int i = 0; i < kSingles; ++i) {
      const int32_t before = setup.Rows();
      // Both counts are taken before the delivery; taken after it, they could already include this
      // text's listing or row, and the waits would not end.
      const size_t listings = setup.Listings();
      setup.Deliver(1);
      while (setup.Listings() == listings) std::this_thread::yield();
      const auto listed = Clock::now();
      while (setup.Rows() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - listed).count());
    }
  }
  // With 20 samples the median is index 10, the upper of the two middle values, and p99 is index
  // 20 * 99 / 100 = 19, the slowest one.
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}

// The benchmark names rest on the order of kPeers: position 0 has to be SQLite and position 1
// PostgreSQL.
constexpr Peer kSQLite = platform::db::testing::kPeers[0];
constexpr Peer kPostgreSQL = platform::db::testing::kPeers[1];

BENCHMARK_CAPTURE(Receive, SQLite, kSQLite)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Receive, PostgreSQL, kPostgreSQL)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
// The single iteration already holds kSingles texts; its reported time covers the whole loop, so
// the latencies are in the counters.
BENCHMARK_CAPTURE(Latency, SQLite, kSQLite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Latency, PostgreSQL, kPostgreSQL)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
