// The server's kept-outcomes file at a start and a stop, whatever it holds: a file of 4 million
// valid-looking records (about 200 MB) of the server's own data source, opened (read, the
// records past the bound counted, the file written anew with the ones held) and reported at
// the stop. Counters: open_s (wall time of the opening), report_s (of the stop's report),
// peak_rss_mb (growth of the process's peak resident size), held (records held).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/queue/KeptOutcomes.h"

namespace {

using Clock = std::chrono::steady_clock;

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void WriteRecords(const std::string& path, int64_t count) {
  std::ofstream out(path);
  for (int64_t i = 1; i <= count; ++i) {
    out << "K 1 " << i << " 2 1 0 -1 0123456789abcdef/1/" << i << " VelumoPostgreSQL velumo\n";
  }
}

void BM_KeptOutcomesLargeFile(benchmark::State& state) {
  const std::string folder =
      std::filesystem::temp_directory_path() / ("velumo-bench-kept-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/kept-outcomes";
  const long before = PeakKb();
  double openS = 0, reportS = 0;
  size_t held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteRecords(path, state.range(0));
    state.ResumeTiming();
    const auto start = Clock::now();
    KeptOutcomes store(path);
    openS = std::chrono::duration<double>(Clock::now() - start).count();
    held = store.Waiting().size();
    (void)store.HasEarlierRun("VelumoPostgreSQL", "velumo");
    const auto stop = Clock::now();
    store.ReportAtStop("bench");
    reportS = std::chrono::duration<double>(Clock::now() - stop).count();
  }
  state.counters["open_s"] = openS;
  state.counters["report_s"] = reportS;
  state.counters["peak_rss_mb"] = static_cast<double>(PeakKb() - before) / 1024.0;
  state.counters["held"] = static_cast<double>(held);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KeptOutcomesLargeFile)->Arg(4000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
