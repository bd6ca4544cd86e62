// What a client's start costs, whole processes side by side: `velumo-send --status` and the
// minimal GIO client gio_status_client (the same ten bus calls, nothing else), run in turn
// (A B A B ...) against the test server on a private bus. Each iteration runs both once; the
// counters give each one's median wall time in milliseconds and the median of the pairs' ratios
// velumo-send / GIO client, which holds when the machine's speed drifts during the run.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"
#include "tools/testtransport/TestServer.h"

namespace {

using tools::testtransport::TestServer;

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One run's wall time in milliseconds; negative when it failed.
double TimedRun(const char* program) {
  const std::vector<std::string> argv = {program, "--status"};
  std::string output;
  const double start = NowMs();
  const int code = tools::testbus::RunProgram(argv, &output, {.captureOutput = true});
  const double elapsed = NowMs() - start;
  return code == 0 && output.find("handset 8: ") != std::string::npos ? elapsed : -1;
}

void ClientStatusSideBySide(benchmark::State& state) {
  tools::testbus::PrivateBus bus;
  bus.Start();
  TestServer server;
  server.Start();
  // One of each first: the page cache, the bus's first sight of each.
  if (TimedRun(VELUMO_SEND_PATH) < 0 || TimedRun(VELUMO_GIO_CLIENT_PATH) < 0) {
    state.SkipWithError("a client could not show the status");
    return;
  }
  std::vector<double> send, gio, ratios;
  for (auto _ : state) {
    const double a = TimedRun(VELUMO_SEND_PATH);
    const double b = TimedRun(VELUMO_GIO_CLIENT_PATH);
    if (a < 0 || b < 0) {
      state.SkipWithError("a client could not show the status");
      return;
    }
    send.push_back(a);
    gio.push_back(b);
    ratios.push_back(a / b);
  }
  state.counters["velumo_send_ms"] = Median(send);
  state.counters["gio_client_ms"] = Median(gio);
  state.counters["ratio"] = Median(ratios);
}
BENCHMARK(ClientStatusSideBySide)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
