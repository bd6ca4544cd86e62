/*
 * Copies two environment variables at construction, writes them back at destruction and then
 * clears the registry's store path.
 */
#include "engine/queue/testing/ServerEnvironment.h"

#include <stdlib.h>

#include "platform/registry/Registry.h"

namespace engine::queue::testing {

namespace {

constexpr const char* kHome = "VELUMO_HOME";
constexpr const char* kBus = "DBUS_SYSTEM_BUS_ADDRESS";

std::optional<std::string> Read(const char* name) {
  const char* value = getenv(name);
  // The text is copied because a later setenv may invalidate getenv's pointer; a variable set to
  // nothing stays distinct from an unset one.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

ServerEnvironment::ServerEnvironment() : m_home(Read(kHome)), m_bus(Read(kBus)) {}

ServerEnvironment::~ServerEnvironment() {
  Restore(kHome, m_home);
  Restore(kBus, m_bus);
  platform::registry::SetStorePath("");
}

}  // namespace engine::queue::testing
