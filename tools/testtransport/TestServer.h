#pragma once
// For tests, benchmarks and the demo: a configuration store below a temporary VELUMO_HOME and a
// velumo-testserver process serving the engine on the bus named by DBUS_SYSTEM_BUS_ADDRESS
// (start a private bus first, tools/testbus). Not thread-safe; one per test.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/testing/ProgressWait.h"

namespace engine {
class SMSEngineProxy;
}

namespace tools::testtransport {

class TestServer {
 public:
  // Makes a fresh VELUMO_HOME with the root values a server needs (direct mode, no retries
  // beyond MaxSendRetries = 5) and every slot disabled.
  TestServer();
  ~TestServer();  // stops the server, removes the folder and restores VELUMO_HOME
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& Home() const { return m_home; }

  static void SetRootValue(const std::string& name, const std::string& value);
  static void SetSlotValue(int32_t handset, const std::string& name, const std::string& value);
  // Enabled, outgoing slot with the test transport.
  static void EnableTestSlot(int32_t handset);

  // Registers velumo-testserver (-RegServer), starts it with short poll waits and waits until
  // the engine answers on the bus (started by hand, it runs until Stop's SIGTERM). Throws
  // std::runtime_error on failure.
  void Start(uint32_t pollMs = 20, uint32_t disabledMs = 50, uint32_t failureMs = 200);
  // A further option of velumo-testserver for the next Start ("--recovery-hold-s", "1").
  void AddServerOption(const std::string& name, const std::string& value);
  // SIGTERM and wait for the process; true when it ended by itself with exit code 0.
  bool Stop();
  pid_t Pid() const { return m_pid; }

 private:
  std::string m_home;
  bool m_hadHome = false;
  std::string m_previousHome;
  pid_t m_pid = -1;
  std::unique_ptr<engine::SMSEngineProxy> m_holder;
  std::vector<std::string> m_extraOptions;
};

// Polls `condition` until it holds: tools::testing::WaitForProgress with the test's own work
// (its threads, the server and every process it started) as the progress and `stall` its bound.
::testing::AssertionResult WaitUntil(const std::function<bool()>& condition,
                                     std::chrono::milliseconds stall = tools::testing::kStall);

}  // namespace tools::testtransport
