#pragma once
// A service as the bus alone knows it, where no systemd runs (a container, a minimal VM): the
// bus name of its server stands in for the unit. The service is installed when the bus can
// start its program (an activation file names it) or someone owns the name, and running
// while the name has an owner. Start asks the bus to start the program (StartServiceByName)
// and returns once it owns the name or failed.
//
// Results are the Win32 codes of ServiceManager: no system bus: kErrorServiceManagerUnavailable;
// Start of a name that no activation file names: ERROR_SERVICE_DOES_NOT_EXIST; refused by the
// bus policy: ERROR_ACCESS_DENIED; the program failed to start or to take its name:
// ERROR_TIMEOUT for a time-out, ERROR_GEN_FAILURE otherwise, with the bus's
// text.
//
// Thread rules: one object per thread; calls are synchronous.

#include <memory>
#include <string>

#include "platform/service/ServiceManager.h"

namespace platform::service {

class BusService {
 public:
  explicit BusService(std::string busName);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Connects to the system bus; every other call opens it when needed.
  [[nodiscard]] Result Open();
  [[nodiscard]] Result IsInstalled(bool& installed);
  // Running (owned) or Stopped.
  [[nodiscard]] Result Query(ServiceState& state);
  [[nodiscard]] Result Start();

  // The longest wait for each answer of the bus in ms (-1, the default: the bus's own 25 s).
  void SetCallTimeout(int milliseconds);

  const std::string& BusName() const { return m_busName; }

 private:
  struct Impl;
  std::string m_busName;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::service
