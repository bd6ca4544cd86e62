#pragma once
// The engine of the local VelumoServer for the client core, but only while its service runs:
// the service manager is asked first, so that a client never starts the server by calling it.
// The engine's bus proxy is kept from its first creation until a state query fails.
//
// Failures are COM errors (ThrowCOMError, E_FAIL):
//   "Could not connect to service control manager"       systemd cannot be reached
//   "Could not connect to Velumo Server on local machine" the service is not installed
//   "Could not query service status"                      its state cannot be read
//   "Could not connect to Velumo service"                 the engine's proxy cannot be made
// StartServer and StopServer (the console's and the wizard's) add:
//   "Cannot start Velumo service (administrator privileges required)"   the start was refused
//   "Could not obtain connection Velumo server (CVelumoServerConnection::StartServer)" or
//   "...::StopServer)"   no engine although asked for one; the engine's own failures pass on
//   with its HRESULT and text.
//
// Thread rules: the thread of its owner only.

#include <memory>
#include <string>

#include "engine/EngineTypes.h"

namespace engine {
class SMSEngineProxy;
}
namespace platform::service {
class ServiceManager;
}

class CVelumoServerConnection {
 public:
  static constexpr const char* kServerUnit = "velumo-server.service";

  CVelumoServerConnection();
  virtual ~CVelumoServerConnection();
  CVelumoServerConnection(const CVelumoServerConnection&) = delete;
  CVelumoServerConnection& operator=(const CVelumoServerConnection&) = delete;

  // The engine's state; esStopped when there is no engine or the query fails (which drops the
  // kept proxy, so the next call asks the service manager again).
  EnumEngineStatus GetStatus();
  // The kept proxy (a new reference), or null when the service does not run.
  std::shared_ptr<engine::SMSEngineProxy> GetServer();
  bool IsServiceRunning();
  // Connects to the service manager and checks that the service exists, once.
  void OpenServerService();

  // A running service: the engine's Start; a stopped one: asks the service manager to start
  // it and returns once the request is accepted (not when the service runs).
  void StartServer();
  // The engine's Stop; the service keeps running.
  void StopServer();

  // The longest wait in ms for each answer of the service manager and the engine (-1: the
  // bus's own); a window's thread sets one so that a hung server never freezes it.
  void SetCallTimeout(int milliseconds);

 private:
  std::shared_ptr<engine::SMSEngineProxy> m_engine;
  std::unique_ptr<platform::service::ServiceManager> m_manager;
  bool m_serviceOpen = false;
  int m_timeoutMs = -1;
};
