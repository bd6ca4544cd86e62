// Messages per second through the HTTP plug-in (loaded by the host's loader, one object per
// slot as the engine holds them) to the fake gateway, from eight slots sending at once.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/crypto/Secret.h"
#include "platform/registry/Registry.h"
#include "plugins/common/PluginLoader.h"
#include "plugins/http/HttpPluginInfo.h"
#include "tools/fakegateway/FakeGateway.h"

namespace {

namespace reg = platform::registry;
constexpr int kSlots = 8;

// Writes one value under the numbered handset's key, where the plug-in for that device number gets
// its settings; when the key cannot be opened or created nothing is written.
void SetSlotValue(int32_t n, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  if (reg::CreateKey(HKEY_LOCAL_MACHINE,
                     "SOFTWARE\\Korrinth\\Velumo\\Handsets\\" + std::to_string(n), KEY_ALL_ACCESS,
                     &key) != ERROR_SUCCESS)
    return;
  (void)reg::SetValue(key, name, value);
  reg::CloseKey(key);
}

void HttpPluginEightSlots(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("module trust needs root-owned files: run as root");
    return;
  }
  const int perSlot = static_cast<int>(state.range(0));
  // mkdtemp replaces the X characters in place, so this has to be a writable array. The directory
  // it makes is open to its owner alone, hence the wider mode set afterwards.
  char pattern[] = "/tmp/velumo-bench-XXXXXX";
  if (!mkdtemp(pattern)) return;
  const std::string home = pattern;
  ::chmod(home.c_str(), 0755);
  // Home and store path are set before the module is registered and the slots are written, so both
  // work on the throwaway store.
  setenv("VELUMO_HOME", home.c_str(), 1);
  reg::SetStorePath(home + "/lib/registry.db");
  platform::crypto::SetKeyFilePath("");
  {
    // Declared before the slots, so it is destroyed after them and outlives the plug-ins that talk
    // to it.
    tools::fakegateway::FakeGateway gateway;
    if (plugins::RegisterPluginModule(plugins::http::InstallModule()) != S_OK) {
      state.SkipWithError("cannot register the HTTP plug-in");
      return;
    }
    std::vector<plugins::ComPtr<plugins::ITransportPlugin>> slots(kSlots);
    // Device numbers start at 1 and the vector at 0: device 8 sits in slots[7].
    for (int32_t n = 1; n <= kSlots; ++n) {
      SetSlotValue(n, "HTTPGWUsername", "velumo");
      SetSlotValue(n, "HTTPGWPassword", "secret");
      SetSlotValue(n, "HTTPGWPrimaryGateway", gateway.Address());
      SetSlotValue(n, "HTTPGWBackupGateway", gateway.Address());
      auto& plugin = slots[n - 1];
      if (plugins::CreateTransportPlugin(plugins::http::kProgId, plugin) != S_OK ||
          plugin->put_DeviceNumber(n) != S_OK || plugin->Connect() != S_OK) {
        state.SkipWithError("cannot create and connect the plug-in");
        return;
      }
    }
    std::atomic<int> failures{0};
    for (auto _ : state) {
      // The threads are started and joined inside the timed loop, so their cost is part of the
      // result.
      std::vector<std::thread> threads;
      for (int s = 0; s < kSlots; ++s) {
        threads.emplace_back([&, s] {
          for (int i = 0; i < perSlot; ++i) {
            std::string reference;
            int32_t rejected = 0;
            // The first argument differs between slots: with 50 messages each, slot 2 sends 100 to
            // 149. The numbers repeat in the next iteration.
            if (slots[s]->SendMessage(s * perSlot + i, 1, "447700900123", "Benchmark message", 0,
                                      "", &reference, &rejected) != S_OK)
              ++failures;
          }
        });
      }
      for (auto& thread : threads) thread.join();
    }
    for (auto& plugin : slots) plugin->Disconnect();
    // With the argument 50 one iteration counts as 8 * 50 = 400 messages.
    state.SetItemsProcessed(state.iterations() * kSlots * perSlot);
    state.counters["failures"] = failures.load();
  }
  reg::SetStorePath("");
  unsetenv("VELUMO_HOME");
  std::filesystem::remove_all(home);
}

// Wall-clock time, because the sending happens in other threads while the benchmark's own thread
// waits in join.
BENCHMARK(HttpPluginEightSlots)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
