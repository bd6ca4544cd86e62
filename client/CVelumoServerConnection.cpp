/*
 * Tracks the server service on the local machine and gives callers a proxy to the engine inside
 * it. Service state comes from systemd or, where that cannot be opened, from the bus; after a
 * successful OpenServerService exactly one of m_manager and m_busService is set, and the other
 * methods branch on which. GetServer opens the engine proxy on first need and caches it together
 * with its connection. Starting, stopping and status calls build on these two steps, and most
 * failures are thrown as COM errors. One process-wide stop flag governs on-demand starts and cuts
 * short waits for startup.
 */
#include "client/CVelumoServerConnection.h"

#include <chrono>

#include "engine/client/SMSEngineContract.h"
#include "engine/client/SMSEngineProxy.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/ipc/Connection.h"
#include "platform/service/BusService.h"
#include "platform/service/ServiceManager.h"
#include "platform/sync/StopRequest.h"

CVelumoServerConnection::CVelumoServerConnection() = default;

CVelumoServerConnection::~CVelumoServerConnection() = default;

void CVelumoServerConnection::OpenServerService() {
  // Each handle is stored only after its Open succeeded, so a failed attempt leaves both null and
  // the next call tries systemd first again.
  if (!m_manager && !m_busService) {
    auto manager = std::make_unique<platform::service::ServiceManager>();
    manager->SetCallTimeout(m_timeoutMs);
    if (manager->Open().Ok()) {
      m_manager = std::move(manager);
    } else {
      // No systemd: the bus that starts and hosts the server is asked instead.
      auto bus = std::make_unique<platform::service::BusService>(engine::kServerBusName);
      bus->SetCallTimeout(m_timeoutMs);
      if (!bus->Open().Ok()) ThrowCOMError(E_FAIL, "Could not connect to service control manager");
      m_busService = std::move(bus);
    }
  }
  // The installed check is repeated until it succeeds once; after that this object does not ask
  // again.
  if (!m_serviceOpen) {
    // Reading a unit's state needs no rights, so the design's second, query-only open has no
    // counterpart here.
    bool installed = false;
    const platform::service::Result result = m_manager
                                                 ? m_manager->IsInstalled(kServerUnit, installed)
                                                 : m_busService->IsInstalled(installed);
    if (!result.Ok() || !installed) {
      ThrowCOMError(E_FAIL, "Could not connect to Velumo Server on local machine");
    }
    m_serviceOpen = true;
  }
}

namespace {
// Without a manager the bus pointer is dereferenced unchecked, so OpenServerService must have run
// first.
platform::service::ServiceState QueryService(platform::service::ServiceManager* manager,
                                             platform::service::BusService* busService) {
  platform::service::ServiceState state = platform::service::ServiceState::Stopped;
  const platform::service::Result result =
      manager ? manager->Query(CVelumoServerConnection::kServerUnit, state)
              : busService->Query(state);
  if (!result.Ok()) ThrowCOMError(E_FAIL, "Could not query service status");
  return state;
}
}  // namespace

bool CVelumoServerConnection::IsServiceRunning() {
  OpenServerService();
  return QueryService(m_manager.get(), m_busService.get()) ==
         platform::service::ServiceState::Running;
}

bool CVelumoServerConnection::IsServiceRunningOrStopping() {
  OpenServerService();
  const platform::service::ServiceState state = QueryService(m_manager.get(), m_busService.get());
  return state == platform::service::ServiceState::Running ||
         state == platform::service::ServiceState::StopPending;
}

// Returns null when the service is not running, so callers must test the result. A cached proxy is
// returned without asking for the service state again.
std::shared_ptr<engine::SMSEngineProxy> CVelumoServerConnection::GetServer() {
  // A bus that went away and came back is served on new connections only.
  if (m_engine && m_engineConnection->IsClosed()) {
    // Both go together: the check above dereferences m_engineConnection whenever m_engine is set.
    m_engine.reset();
    m_engineConnection.reset();
  }
  if (!m_engine && IsServiceRunning()) {
    std::shared_ptr<platform::ipc::Connection> connection;
    if (!platform::ipc::Connection::OpenSystemBus(connection).Ok()) {
      ThrowCOMError(E_FAIL, "Could not connect to Velumo service");
    }
    m_engine = std::make_shared<engine::SMSEngineProxy>(connection);
    m_engine->SetCallTimeout(m_timeoutMs);
    m_engineConnection = std::move(connection);
  }
  return m_engine;
}

// The stored value also reaches objects opened later; those already open are updated here.
void CVelumoServerConnection::SetCallTimeout(int milliseconds) {
  m_timeoutMs = milliseconds;
  if (m_manager) m_manager->SetCallTimeout(milliseconds);
  if (m_busService) m_busService->SetCallTimeout(milliseconds);
  if (m_engine) m_engine->SetCallTimeout(milliseconds);
}

// Works on two levels: a running service is told to start its engine, while a stopped one is only
// started as a service, with no Start call to the engine.
void CVelumoServerConnection::StartServer() {
  if (IsServiceRunning()) {
    std::shared_ptr<engine::SMSEngineProxy> server = GetServer();
    // The service can stop between the check above and the one inside GetServer, which then yields
    // null.
    if (!server) {
      ThrowCOMError(
          E_FAIL,
          "Could not obtain connection Velumo server (CVelumoServerConnection::StartServer)");
    }
    if (auto status = server->Start(); !status.Ok()) ThrowCOMError(status.hr, status.description);
    return;
  }
  const platform::service::Result started =
      m_manager ? m_manager->Start(kServerUnit) : m_busService->Start();
  if (!started.Ok()) {
    // The bus lets anyone start the server: its failure is the program's, not a refusal.
    if (m_busService && started.error != ERROR_ACCESS_DENIED)
      ThrowCOMError(E_FAIL, "Cannot start Velumo service (" + started.text + ")");
    ThrowCOMError(E_FAIL, "Cannot start Velumo service (administrator privileges required)");
  }
}

namespace {
// The function-local static is shared by all connections in the process and is created on first
// use.
platform::sync::StopRequest& StartsEnded() {
  static platform::sync::StopRequest ended;
  return ended;
}
}  // namespace

// Stays in force until AllowServerStarts. StartServer does not consult it, so explicit starts
// still go through.
void CVelumoServerConnection::EndServerStarts() { StartsEnded().Request(); }

void CVelumoServerConnection::AllowServerStarts() { StartsEnded().Reset(); }

// Returns true when a start was requested, false when starts are ended, the service already runs
// or the bus does not know it.
bool CVelumoServerConnection::StartOnDemand() {
  if (StartsEnded().IsRequested() || IsServiceRunning()) return false;
  // Kept local instead of in m_busService, so an open m_manager remains the only stored handle.
  std::unique_ptr<platform::service::BusService> own;
  platform::service::BusService* bus = m_busService.get();
  if (bus == nullptr) {
    own = std::make_unique<platform::service::BusService>(engine::kServerBusName);
    own->SetCallTimeout(m_timeoutMs);
    bus = own.get();
  }
  const platform::service::Result started = bus->Start();
  // A timeout counts as started, since the server may still be coming up.
  if (started.Ok() || started.error == ERROR_TIMEOUT) return true;
  if (started.error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
  ThrowCOMError(E_FAIL, "Cannot start Velumo service (" + started.text + ")");
}

void CVelumoServerConnection::StopServer() {
  std::shared_ptr<engine::SMSEngineProxy> server = GetServer();
  if (!server) {
    ThrowCOMError(
        E_FAIL, "Could not obtain connection Velumo server (CVelumoServerConnection::StopServer)");
  }
  if (auto status = server->Stop(); !status.Ok()) ThrowCOMError(status.hr, status.description);
}

// An absent service and a failed call both read as esStopped; only a refusal is thrown.
EnumEngineStatus CVelumoServerConnection::GetStatus() {
  std::shared_ptr<engine::SMSEngineProxy> server = GetServer();
  if (!server) return esStopped;
  EnumEngineStatus status = esStopped;
  if (const auto result = server->GetStatus(status); !result.Ok()) {
    // A caller the server refuses learns why (the group to join), not that it is stopped.
    if (result.hr == E_ACCESSDENIED) ThrowCOMError(result.hr, result.description);
    // Dropping the proxy makes the next call reconnect, and WaitWhileStarting reads the null
    // m_engine as no answer from an engine.
    m_engine.reset();
    m_engineConnection.reset();
    return esStopped;
  }
  return status;
}

// The deadline is tested only between polls, so the wait can overrun by about one poll plus call
// time. With boundMs 1000, pollMs 300 and quick calls, a server that keeps starting is asked at 0,
// 300, 600, 900 and 1200 ms, then its status is returned. A bound of 0 still asks once.
EnumEngineStatus CVelumoServerConnection::WaitWhileStarting(int boundMs, int pollMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    EnumEngineStatus status = GetStatus();
    bool starting = status == esStarting || status == esUninitialised;
    // With only the bus available, esStopped ends the wait at once.
    if (status == esStopped && m_manager) {
      // No engine: the service was not running when asked. Running now, it has just started
      // and is asked again.
      const bool noEngine = !m_engine;
      platform::service::ServiceState state = platform::service::ServiceState::Stopped;
      // A failed query ends the wait instead of throwing. If an engine did answer esStopped, a
      // running service does not count as starting.
      starting = m_manager->Query(kServerUnit, state).Ok() &&
                 (state == platform::service::ServiceState::StartPending ||
                  (noEngine && state == platform::service::ServiceState::Running));
    }
    if (!starting || std::chrono::steady_clock::now() >= deadline) return status;
    // Serves as the pause between polls, which EndServerStarts can interrupt from another thread.
    if (StartsEnded().Wait(static_cast<DWORD>(pollMs)) == WAIT_OBJECT_0) return status;
  }
}
