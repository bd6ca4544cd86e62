#pragma once
// The engine of the local VelumoServer for the client core. The service manager is asked first
// whether the service runs, so that a state query never starts the server by calling it; a
// send starts an installed server that does not run through the bus (StartOnDemand). The
// engine's bus proxy is kept from its first creation until a state query fails or its
// connection closes (the bus went away): the next GetServer makes it anew on the bus there is
// then.
//
// Where systemd is not on the bus (a container, a minimal VM), the server's bus name stands
// in for the unit: the service is installed when the bus can start the server (its activation
// file) or the name has an owner, and runs while the name has one; StartServer asks the bus
// to start it. Which of the two is asked is settled at the first need, once.
//
// Failures are COM errors (ThrowCOMError, E_FAIL):
//   "Could not connect to service control manager"       neither systemd nor the bus answers
//   "Could not connect to Velumo Server on local machine" the service is not installed
//   "Could not query service status"                      its state cannot be read
//   "Could not connect to Velumo service"                 the engine's proxy cannot be made
// StartServer and StopServer (the console's and the wizard's) add:
//   "Cannot start Velumo service (administrator privileges required)"   the start was refused
//   "Cannot start Velumo service (<the bus's reason>)"   without systemd: the server did not start
//   "Could not obtain connection Velumo server (CVelumoServerConnection::StartServer)" or
//   "...::StopServer)"   no engine although asked for one; the engine's own failures pass on
//   with its HRESULT and text.
//
// Thread rules: one thread at a time (it may pass from thread to thread, as a window's poll
// hands it from pass to pass); its calls are synchronous and bind nothing to a thread.

#include <memory>
#include <string>

#include "engine/EngineTypes.h"

namespace engine {
class SMSEngineProxy;
}
namespace platform::ipc {
class Connection;
}
namespace platform::service {
class BusService;
class ServiceManager;
}  // namespace platform::service

class CVelumoServerConnection {
 public:
  static constexpr const char* kServerUnit = "velumo-server.service";

  CVelumoServerConnection();
  virtual ~CVelumoServerConnection();
  CVelumoServerConnection(const CVelumoServerConnection&) = delete;
  CVelumoServerConnection& operator=(const CVelumoServerConnection&) = delete;

  // The engine's state; esStopped when there is no engine or the query fails (which drops the
  // kept proxy, so the next call asks the service manager again). A caller the server refuses
  // (E_ACCESSDENIED: not in the groups velumo or velumoadm) gets that error and its text.
  EnumEngineStatus GetStatus();
  // The kept proxy (a new reference), or null when the service does not run. A kept proxy
  // whose bus connection has closed is dropped first.
  std::shared_ptr<engine::SMSEngineProxy> GetServer();
  bool IsServiceRunning();
  // Whether a process of the service is still there: it runs, or it is stopping (systemd's
  // stop: the server drains its workers). False once it has ended, or while it is being started
  // anew.
  bool IsServiceRunningOrStopping();
  // GetStatus, but while the service is being started (its unit activating, as when the bus
  // has just asked systemd for it) or its engine is starting, asks again every pollMs until the
  // engine runs or boundMs have passed; answers the last status.
  EnumEngineStatus WaitWhileStarting(int boundMs, int pollMs);
  // Connects to the service manager and checks that the service exists, once.
  void OpenServerService();

  // An installed service that does not run: asks the bus to start the server (its activation
  // file, which hands the start to systemd where it names the unit) and answers true once the
  // server has taken its name, or when the bus's answer did not come within the call time-out
  // (the server may still be starting). False when the service runs or the bus has no way to
  // start it (no activation file). Anyone may ask the bus, where systemd's own start needs an
  // administrator. A server that failed to start: "Cannot start Velumo service (<the bus's
  // reason>)"; the failures of IsServiceRunning pass on.
  bool StartOnDemand();

  // The program stops: from now on no start of the server is asked in this process
  // (StartOnDemand answers false) and the waits for a server being started end at once, so
  // that a send fails at once instead of holding up the stop. AllowServerStarts undoes it (the
  // program starts again).
  static void EndServerStarts();
  static void AllowServerStarts();

  // A running service: the engine's Start; a stopped one: asks the service manager to start
  // it and returns once the request is accepted (not when the service runs); without systemd
  // asks the bus, which returns once the server has taken its name.
  void StartServer();
  // The engine's Stop; the service keeps running.
  void StopServer();

  // The longest wait in ms for each answer of the service manager and the engine (-1: the
  // bus's own); a window's thread sets one so that a hung server never freezes it.
  void SetCallTimeout(int milliseconds);

 private:
  std::shared_ptr<engine::SMSEngineProxy> m_engine;
  std::shared_ptr<platform::ipc::Connection> m_engineConnection;  // m_engine's
  std::unique_ptr<platform::service::ServiceManager> m_manager;
  std::unique_ptr<platform::service::BusService> m_busService;  // no systemd on the bus
  bool m_serviceOpen = false;
  int m_timeoutMs = -1;
};
