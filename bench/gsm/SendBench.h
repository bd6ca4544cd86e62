#pragma once
// What the GSM send benchmarks share: a handset driven through the GSM driver against a
// simulated modem of its own on a pseudo-terminal, and the counters they report.
//
// The handset keeps the specified waits of a send (echo 5000 ms, prompt 30000 ms, final
// result 120000 ms) and the port's read time-outs; only the start-up pauses are short. So the
// figures show what a message costs when nothing is waited out but the modem itself.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "gsm/device/CNokiaPhone.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/modemsim/PtyModem.h"

namespace gsmbench {

inline ::gsm::serial::GsmTiming SendTiming() {
  ::gsm::serial::GsmTiming t = ::gsm::testing::FastTiming(30000);
  const ::gsm::serial::GsmTiming specified;
  t.echoWait = specified.echoWait;
  t.promptWait = specified.promptWait;
  t.sendResultWait = specified.sendResultWait;
  return t;
}

inline std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// CPU time of the calling thread in milliseconds.
inline double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sends `text` (PDU mode, GSM alphabet) once per iteration through one handset per benchmark
// thread. Counters: items_per_second (all handsets), per_handset (messages a second of one
// handset) and cpu_ms_per_message (the sending thread's CPU time; the simulator runs in
// threads of its own and is not counted).
inline void SendThroughHandset(benchmark::State& state, const std::string& text,
                               uint32_t modemDelayMs, bool checkEcho = true) {
  tools::modemsim::PtyModem sim({.messageDelayMs = modemDelayMs});
  CNokiaPhone phone(SendTiming());
  phone.InitialiseConnection(sim.DevicePath(), "baud=115200 parity=N data=8 stop=1");
  phone.SetCheckEcho(checkEcho);
  double cpuStart = 0;
  bool started = false;
  for (auto _ : state) {
    if (!started) {
      started = true;
      cpuStart = ThreadCpuMs();
    }
    benchmark::DoNotOptimize(phone.SendMessage("447954807150", 145, false, text, 3, false));
  }
  const double cpu = ThreadCpuMs() - cpuStart;
  const auto n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["per_handset"] =
      benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
  state.counters["cpu_ms_per_message"] =
      benchmark::Counter(n > 0 ? cpu / n : 0, benchmark::Counter::kAvgThreads);
  if (sim.Submissions().size() != static_cast<size_t>(state.iterations()))
    state.SkipWithError("messages lost");
}

}  // namespace gsmbench
