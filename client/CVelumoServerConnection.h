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

 private:
  std::shared_ptr<engine::SMSEngineProxy> m_engine;
  std::unique_ptr<platform::service::ServiceManager> m_manager;
  bool m_serviceOpen = false;
};
