#pragma once
// Test support: keeps the variables that ServerProcess switches in this process (VELUMO_HOME,
// DBUS_SYSTEM_BUS_ADDRESS) and puts them back when destroyed, unset when they were unset, with
// the registry back on its default store. Make it before the first ServerProcess and let it
// outlive the last.

#include <optional>
#include <string>

namespace engine::queue::testing {

class ServerEnvironment {
 public:
  ServerEnvironment();
  ~ServerEnvironment();
  ServerEnvironment(const ServerEnvironment&) = delete;
  ServerEnvironment& operator=(const ServerEnvironment&) = delete;

 private:
  std::optional<std::string> m_home;
  std::optional<std::string> m_bus;
};

}  // namespace engine::queue::testing
