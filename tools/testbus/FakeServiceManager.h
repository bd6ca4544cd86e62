#pragma once
// A stand-in for systemd on the private bus: serves the part of org.freedesktop.systemd1 that
// platform/service calls, from a loop thread of its own. Units are the "*.service" files in
// its unit folder; enabling, starting and stopping only change its bookkeeping, which tests
// read back. It answers with systemd's error names (org.freedesktop.systemd1.NoSuchUnit).

#include <memory>
#include <string>
#include <vector>

namespace tools::testbus {

class FakeServiceManager {
 public:
  // Takes the name org.freedesktop.systemd1 on the bus in DBUS_SYSTEM_BUS_ADDRESS; throws
  // std::runtime_error when it cannot.
  explicit FakeServiceManager(std::string unitDir);
  ~FakeServiceManager();

  // Every call so far, as "Method arg1 arg2" (string arguments only).
  std::vector<std::string> Calls() const;
  bool IsEnabled(const std::string& unitName) const;
  // "active", "inactive", ...
  std::string ActiveState(const std::string& unitName) const;
  void SetActiveState(const std::string& unitName, const std::string& state);
  // The unit takes `state` once its ActiveState has been read `reads` more times (a unit that
  // changes between two reads of a client).
  void SetActiveStateAfterReads(const std::string& unitName, int reads, const std::string& state);
  // GetUnitByPID answers this unit for every process (as if systemd had started it);
  // empty (the default): a session scope unit.
  void SetUnitOfEveryProcess(const std::string& unitName);

  struct State;
  struct Server;

 private:
  std::shared_ptr<State> m_state;
  std::unique_ptr<Server> m_server;
};

}  // namespace tools::testbus
