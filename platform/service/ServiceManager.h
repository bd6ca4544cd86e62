#pragma once
// The service control manager, on systemd: unit files plus the systemd manager's D-Bus
// interface on the system bus (org.freedesktop.systemd1). A service is a unit file
// "<name>.service" in the unit folder (a setting; DefaultUnitDir()).
//
// Results are Win32 codes, as the service control functions give them, with a text:
// - no system bus or no systemd on it: kErrorServiceManagerUnavailable and the bus's reason
//   (OpenSCManager failing);
// - no such unit: ERROR_SERVICE_DOES_NOT_EXIST; a unit file that is already there:
//   ERROR_SERVICE_EXISTS; stopping a service that is not running: ERROR_SERVICE_NOT_ACTIVE;
// - refused by systemd or the file system: ERROR_ACCESS_DENIED; other file failures map errno
//   (captured at the call); other refusals of systemd: ERROR_GEN_FAILURE with systemd's text.
// Differs from Windows: start and stop return once systemd has queued the job, as
// StartService and ControlService(STOP) do; Query reports the job's progress.
//
// Thread rules: a manager is used by one thread at a time (it may pass from thread to thread,
// as a window's poll hands it from pass to pass); calls are synchronous and bind nothing to a
// thread.

#include <memory>
#include <string>

#include "platform/com/HResult.h"
#include "platform/service/UnitFile.h"

namespace platform::service {

// RPC_S_SERVER_UNAVAILABLE: what OpenSCManager answers when the manager cannot be reached.
inline constexpr DWORD kErrorServiceManagerUnavailable = 1722;

// SERVICE_STOPPED, SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_RUNNING.
enum class ServiceState : DWORD { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct Result {
  DWORD error = ERROR_SUCCESS;
  std::string text;  // empty on success
  bool Ok() const { return error == ERROR_SUCCESS; }
};

class ServiceManager {
 public:
  explicit ServiceManager(std::string unitDir = DefaultUnitDir());
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // Connects to systemd; every other call opens it when needed.
  [[nodiscard]] Result Open();

  // True when systemd knows the unit (its file exists and was loaded).
  [[nodiscard]] Result IsInstalled(const std::string& unitName, bool& installed);
  // Writes the unit file, enables it for automatic start and reloads systemd. Fails with
  // ERROR_SERVICE_EXISTS when the file is there, ERROR_INVALID_PARAMETER for a bad name or a
  // program path that is not absolute.
  [[nodiscard]] Result Install(const ServiceDefinition& definition);
  // Asks the service to stop (without waiting), disables it, deletes its file and reloads. A
  // unit that systemd knows from elsewhere (a package's) is only asked to stop.
  [[nodiscard]] Result Remove(const std::string& unitName);
  [[nodiscard]] Result Start(const std::string& unitName);
  [[nodiscard]] Result Stop(const std::string& unitName);
  [[nodiscard]] Result Query(const std::string& unitName, ServiceState& state);
  // Whether this process is the main process of the unit, that is, systemd started it as
  // that service (StartServiceCtrlDispatcher succeeding).
  [[nodiscard]] Result IsRunningAsUnit(const std::string& unitName, bool& asUnit);

  // The longest wait for each answer of systemd in ms (-1, the default: the bus's own 25 s).
  void SetCallTimeout(int milliseconds);

  const std::string& UnitDir() const { return m_unitDir; }

 private:
  struct Impl;
  std::string m_unitDir;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::service
