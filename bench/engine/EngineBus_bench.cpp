// The engine on a private bus with eight test transports that answer at once: SendMessage calls
// per second over the bus, jobs completed per second, and the latency from the SendMessage
// call to the transport's send (median and 99th percentile).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/client/SMSEngineProxy.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testtransport/TestServer.h"
#include "tools/testtransport/TestTransport.h"

namespace {

using tools::testtransport::TestServer;

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Jobs are sent in batches that stay below the mailbox's 150 items.
constexpr int kBatch = 100;

void EngineSendOverBus(benchmark::State& state) {
  const int batches = static_cast<int>(state.range(0));
  tools::testbus::PrivateBus bus;
  bus.Start();
  TestServer server;
  for (int32_t n = 1; n <= 8; ++n) TestServer::EnableTestSlot(n);
  // The system's own poll period: the wait that a posted job cuts short.
  server.Start(1500, 10000, 60000);
  std::unique_ptr<engine::SMSEngineProxy> proxy;
  if (!engine::SMSEngineProxy::Open(proxy).Ok()) {
    state.SkipWithError("cannot reach the engine");
    return;
  }
  tools::testtransport::WaitUntil([&] {
    EnumHandsetStatus status = hsDisconnected;
    for (int32_t n = 1; n <= 8; ++n) {
      if (!proxy->GetHandsetStatus(n, status).Ok() || status != hsConnected) return false;
    }
    return true;
  });

  std::map<int32_t, int64_t> sentAt;
  int64_t callNs = 0;
  int64_t totalNs = 0;
  for (auto _ : state) {
    for (int b = 0; b < batches; ++b) {
      const int64_t batchStart = MonotonicNs();
      std::vector<int32_t> ids;
      for (int i = 0; i < kBatch; ++i) {
        int32_t id = 0;
        const int64_t before = MonotonicNs();
        if (!proxy->SendMessage("447700900123", "benchmark", mtTextMessage, 0, id).Ok()) {
          state.SkipWithError("SendMessage failed");
          return;
        }
        sentAt[id] = before;
        ids.push_back(id);
      }
      callNs += MonotonicNs() - batchStart;
      tools::testtransport::WaitUntil([&] {
        int32_t queued = 1;
        return proxy->NumberOfQueuedOutgoingMsgs(queued).Ok() && queued == 0;
      });
      totalNs += MonotonicNs() - batchStart;
    }
  }

  std::vector<double> latenciesMs;
  for (int32_t n = 1; n <= 8; ++n) {
    for (const auto& record : tools::testtransport::ReadSent(n)) {
      auto found = sentAt.find(record.jobId);
      if (found != sentAt.end()) latenciesMs.push_back((record.monotonicNs - found->second) / 1e6);
    }
  }
  std::sort(latenciesMs.begin(), latenciesMs.end());
  const double jobs = static_cast<double>(batches) * kBatch * state.iterations();
  state.counters["send_calls_per_s"] = jobs / (callNs / 1e9);
  state.counters["jobs_completed_per_s"] = jobs / (totalNs / 1e9);
  state.counters["jobs_seen"] = static_cast<double>(latenciesMs.size());
  if (!latenciesMs.empty()) {
    state.counters["latency_median_ms"] = latenciesMs[latenciesMs.size() / 2];
    state.counters["latency_p99_ms"] = latenciesMs[(latenciesMs.size() * 99) / 100];
  }
  server.Stop();
  bus.Stop();
}

BENCHMARK(EngineSendOverBus)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
