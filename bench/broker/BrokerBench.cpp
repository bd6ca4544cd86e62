// Configuration broker over the bus: Get calls per second and their round-trip time (the time
// per iteration), against VelumoCoreServices run as a local server on a private bus.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "broker/client/VelumoCoreContract.h"
#include "broker/client/VelumoCoreProxy.h"
#include "tools/testbus/ChildProcess.h"
#include "tools/testbus/PrivateBus.h"

namespace {

// The bus, a registered broker with one value set, and a client holding it.
class BrokerUnderTest {
 public:
  BrokerUnderTest() {
    char pattern[] = "/tmp/velumo-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    m_home = pattern;
    // Set before anything is started, because a child process can inherit only what the
    // environment holds at its start.
    setenv("VELUMO_HOME", m_home.c_str(), 1);
    m_bus.Start();
    if (tools::testbus::RunProgram({VELUMO_CORE_SERVICES, "-RegServer"}) != 0)
      throw std::runtime_error("VelumoCoreServices -RegServer failed");
    m_server = std::make_unique<tools::testbus::ChildProcess>(
        std::vector<std::string>{VELUMO_CORE_SERVICES});
    // A started process is not yet reachable, so the client is created only once the broker's name
    // is on the bus.
    if (!tools::testbus::WaitForBusName(broker::kCoreServicesBusName, 20000))
      throw std::runtime_error("VelumoCoreServices did not start");
    if (FAILED(m_client.Create()) ||
        FAILED(m_client.SetConfigurationParameter("\\Handsets\\1", "CommPort", "/dev/ttyUSB0")))
      throw std::runtime_error("broker not usable");
  }
  // The client lets go first, then the server's exit is awaited while its bus still runs; the bus
  // stops after that, and the folder that VELUMO_HOME names goes last.
  ~BrokerUnderTest() {
    m_client.Release();
    int code = 0;
    m_server->WaitForExit(20000, code);
    m_server.reset();
    m_bus.Stop();
    std::filesystem::remove_all(m_home);
  }
  broker::VelumoCoreProxy& Client() { return m_client; }

 private:
  std::string m_home;
  tools::testbus::PrivateBus m_bus;
  std::unique_ptr<tools::testbus::ChildProcess> m_server;
  broker::VelumoCoreProxy m_client;
};

// Built on the first call and shared by both benchmarks, which call it ahead of their timed loops,
// so the start-up is not measured.
BrokerUnderTest& Broker() {
  static BrokerUnderTest broker;
  return broker;
}

void BM_BrokerGet(benchmark::State& state) {
  broker::VelumoCoreProxy& client = Broker().Client();
  int32_t exists = 0;
  std::string value;
  for (auto _ : state) {
    if (FAILED(client.GetConfigurationParameter("\\Handsets\\1", "CommPort", &exists, &value))) {
      state.SkipWithError("Get failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("round trip = time per iteration");
}
// Wall time, because the calling thread waits for the broker's process, whose work its own
// processor time would not show.
BENCHMARK(BM_BrokerGet)->UseRealTime();

// Alternating paths: every call closes the cached key and opens another.
void BM_BrokerGetChangingPath(benchmark::State& state) {
  broker::VelumoCoreProxy& client = Broker().Client();
  int32_t exists = 0;
  std::string value;
  bool flip = false;
  for (auto _ : state) {
    // The first iteration asks for the handset's path, the second for the other one, and so on, so
    // no two calls in a row share a path.
    flip = !flip;
    if (FAILED(client.GetConfigurationParameter(flip ? "\\Handsets\\1" : "", "CommPort", &exists,
                                                &value))) {
      state.SkipWithError("Get failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BrokerGetChangingPath)->UseRealTime();

}  // namespace
