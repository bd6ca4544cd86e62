// A modem that takes 2000 ms to answer each message body, as a network would: how close one
// handset and eight handsets come to the modems' own limit (0.5 messages a second each).
// A long run (about 25 s); kept out of bench_gsm_send so that a plain run of that stays short.
#include "bench/gsm/SendBench.h"

namespace {

constexpr uint32_t kModemDelay = 2000;

void ShortTextSlowModem(benchmark::State& state) {
  gsmbench::SendThroughHandset(state, "Meeting at 10:30, room 4", kModemDelay);
  state.counters["share_of_modem_limit"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kModemDelay / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

BENCHMARK(ShortTextSlowModem)
    ->Iterations(6)
    ->Threads(1)
    ->Threads(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
