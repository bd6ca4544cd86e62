// Figures of the configuration store: loading the whole server configuration (root values,
// eight handset slots, both message logs, with protected passwords) and single registry reads,
// on a store in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/config/CSystemConfiguration.h"
#include "platform/crypto/Secret.h"
#include "platform/registry/RegText.h"
#include "platform/registry/Registry.h"

namespace reg = platform::registry;

namespace {

// A store filled from the test configuration, with the passwords in their protected form.
class BenchStore {
 public:
  BenchStore() {
    char pattern[] = "/tmp/velumo-bench-XXXXXX";
    m_dir = mkdtemp(pattern);
    setenv("VELUMO_HOME", m_dir.c_str(), 1);
    reg::SetStorePath("");
    platform::crypto::SetKeyFilePath("");
    std::ifstream in(VELUMO_CONFIG_TESTDATA "/full-server-configuration.txt");
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<reg::Change> changes;
    std::string error;
    // Apply is called only when the whole text has parsed; either failure throws, so no benchmark
    // runs on a half-filled store.
    if (!reg::ParseRegText(text.str(), &changes, &error) || reg::Apply(changes) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot fill the store: " + error);
    }
    std::string owner;
    CConfigVelumo product(owner);
    product.Load();
    // Written after the import, so that the imported text cannot replace them.
    product.SetProtectedParameter(product.GetKey(), "Password", "queue-password");
    product.SetProtectedParameter(product.GetKey(), "SMSLogOutgoingDBPassword", "log-password");
  }
  ~BenchStore() {
    reg::SetStorePath("");
    std::error_code ec;
    // The error_code overload, because an exception leaving a destructor would end the program.
    std::filesystem::remove_all(m_dir, ec);
  }

 private:
  std::string m_dir;
};

// With four threads, BM_RegistryRead calls this from each of them; the static's initialization
// lets one build the store while the others wait.
BenchStore& Store() {
  static BenchStore store;
  return store;
}

void BM_LoadServerConfiguration(benchmark::State& state) {
  Store();
  std::string owner;
  CSystemConfiguration configuration(owner);
  for (auto _ : state) {
    // The same object is loaded again and again, so each pass after the first loads into one
    // already filled.
    configuration.Load();
    benchmark::DoNotOptimize(configuration.GetTransportConfiguration(8).GetPIN());
  }
}
BENCHMARK(BM_LoadServerConfiguration)->Unit(benchmark::kMicrosecond);

void BM_RegistryRead(benchmark::State& state) {
  Store();
  HKEY key = nullptr;
  // Each benchmark thread opens a key handle of its own before the loop, so the opening is not
  // timed.
  if (reg::OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korrinth\\Velumo\\Handsets\\3", KEY_READ, &key) !=
      ERROR_SUCCESS) {
    state.SkipWithError("no handset key");
    return;
  }
  std::string value;
  for (auto _ : state) {
    if (reg::QueryValue(key, "CommSettings", &value, 1000) != ERROR_SUCCESS) {
      state.SkipWithError("read failed");
      // Leaves the loop instead of returning, so that the key is still closed below.
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
  reg::CloseKey(key);
}
// One thread against four, by wall time, shows whether parallel reads hold each other up.
BENCHMARK(BM_RegistryRead)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
