#include "foundation/service/CServiceHostModule.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/eventlog/EventLog.h"
#include "platform/ipc/Connection.h"
#include "platform/msgloop/MessageLoop.h"
#include "platform/paths/Paths.h"
#include "platform/process/StandardOptions.h"
#include "platform/registry/Registry.h"
#include "platform/service/ActivationFile.h"
#include "platform/service/ServiceManager.h"
#include "platform/service/StopSignal.h"

namespace reg = platform::registry;
namespace ipc = platform::ipc;

namespace {

constexpr size_t kMaxServiceNameChars = 256;
constexpr size_t kLogBufferChars = 256;
// How often a stopping program asks whether its classes have ended their work.
constexpr uint32_t kStopCheckMs = 100;

std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

// The bus puts these into the environment of a program it starts for a client's call.
constexpr const char* kStarterAddress = "DBUS_STARTER_ADDRESS";
constexpr const char* kStarterBusType = "DBUS_STARTER_BUS_TYPE";

// Whether the bus started this process; the variables are cleared so that programs this one
// starts (scripts) do not take themselves for bus-started.
bool TakeStartedByBus() {
  const char* address = getenv(kStarterAddress);
  const bool started = address != nullptr && *address != '\0';
  unsetenv(kStarterAddress);
  unsetenv(kStarterBusType);
  return started;
}

std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CServiceHostModule::CServiceHostModule(ServiceHostSettings settings,
                                       std::vector<ServiceHostClass> objectMap)
    : m_settings(std::move(settings)), m_objectMap(std::move(objectMap)) {
  m_messageBox = [](const std::string& caption, const std::string& text) {
    std::cerr << caption << ": " << text << std::endl;
  };
}

CServiceHostModule::~CServiceHostModule() = default;

const char* CServiceHostModule::FindOneOf(const char* text, const char* characters) {
  for (; text != nullptr && *text != '\0'; ++text)
    for (const char* c = characters; *c != '\0'; ++c)
      if (*text == *c) return text + 1;
  return nullptr;
}

CServiceHostModule::Switch CServiceHostModule::FindSwitch(const std::string& commandLine) {
  // The whole rest of the line must be the switch: "-Service x" is not the switch Service.
  for (const char* p = FindOneOf(commandLine.c_str(), "-/"); p != nullptr; p = FindOneOf(p, "-/")) {
    if (strcasecmp(p, "UnregServer") == 0) return Switch::UnregServer;
    if (strcasecmp(p, "RegServer") == 0) return Switch::RegServer;
    if (strcasecmp(p, "Service") == 0) return Switch::Service;
  }
  return Switch::None;
}

int CServiceHostModule::ProcessExitCode(int result) {
  if (result == 0) return 0;
  if (result > 0 && result < 256) return result;
  return 1;
}

platform::service::ServiceDefinition CServiceHostModule::UnitDefinition(
    const ServiceHostSettings& settings, const std::string& programPath) {
  platform::service::ServiceDefinition definition{
      settings.unitName, settings.serviceName.substr(0, kMaxServiceNameChars), programPath,
      settings.busName, settings.serviceUser};
  definition.bindsPrivilegedPorts = settings.bindsPrivilegedPorts;
  return definition;
}

void CServiceHostModule::Init() {
  m_szServiceName = m_settings.serviceName.substr(0, kMaxServiceNameChars);
  m_bService = true;
  m_status = Status{};
}

void CServiceHostModule::SetUnitDir(const std::string& unitDir) {
  m_unitDir = unitDir;
  m_manager.reset();
}

void CServiceHostModule::SetMessageBox(
    std::function<void(const std::string&, const std::string&)> box) {
  m_messageBox = std::move(box);
}

void CServiceHostModule::MessageBox(const std::string& text, const std::string& detail) {
  m_messageBox(m_szServiceName, detail.empty() ? text : text + " (" + detail + ")");
}

platform::service::ServiceManager& CServiceHostModule::Manager() {
  if (!m_manager)
    m_manager = m_unitDir.empty() ? std::make_unique<platform::service::ServiceManager>()
                                  : std::make_unique<platform::service::ServiceManager>(m_unitDir);
  return *m_manager;
}

int CServiceHostModule::WinMain(int argc, char** argv) {
  const std::string usage =
      "usage: " + m_settings.programName + " [-RegServer | -Service | -UnregServer]\n" +
      "  -RegServer    register the program as a server that the bus starts on demand\n" +
      "  -Service      register it as the systemd service " + m_settings.unitName + "\n" +
      "  -UnregServer  remove its registration\n" +
      "Without an option the registered program serves " + m_settings.busName +
      " on the system bus.\n";
  if (const int asked = platform::process::AnswerStandardOption(
          argc, argv, m_settings.programName.c_str(), usage);
      asked >= 0)
    return asked;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  const Switch option = FindSwitch(commandLine);
  // Anything but a switch is refused: it must not start the server.
  if (option == Switch::None && argc > 1) {
    return platform::process::RefuseCommandLine(
        m_settings.programName.c_str(), usage,
        argc == 2 ? platform::process::UnknownArgument(argv[1])
                  : "one switch alone is taken, not: " + commandLine);
  }
  Init();
  m_bService = true;
  switch (option) {
    case Switch::UnregServer:
      return UnregisterServer();
    case Switch::RegServer:
      return RegisterServer(true, false);
    case Switch::Service:
      return RegisterServer(true, true);
    case Switch::None:
      break;
  }

  HKEY appIds = nullptr;
  HKEY key = nullptr;
  DWORD r = reg::OpenKey(HKEY_CLASSES_ROOT, "AppID", KEY_READ, &appIds);
  if (r == ERROR_SUCCESS) {
    r = reg::OpenKey(appIds, m_settings.appId, KEY_READ, &key);
    reg::CloseKey(appIds);
  }
  if (r != ERROR_SUCCESS) {
    MessageBox("The program is not registered; register it with -RegServer or -Service",
               reg::LastErrorText());
    return static_cast<int>(r);
  }
  m_bService = reg::QueryValue(key, "LocalService", nullptr) == ERROR_SUCCESS;
  reg::CloseKey(key);
  m_bStartedByBus = TakeStartedByBus();

  Start();
  return static_cast<int>(m_status.exitCode);
}

HRESULT CServiceHostModule::RegisterServer(bool registerTypeLib, bool asService) {
  const std::string program = ProgramPath();
  Uninstall();

  DWORD r =
      platform::com::RegisterAppId(m_settings.appId, m_settings.programName, FileName(program));
  if (r != ERROR_SUCCESS) {
    MessageBox("Couldn't register the program", reg::LastErrorText());
    return HRESULT_FROM_WIN32(r);
  }
  HKEY key = nullptr;
  r = reg::OpenKey(HKEY_CLASSES_ROOT, "AppID\\" + m_settings.appId, KEY_WRITE, &key);
  if (r != ERROR_SUCCESS) return static_cast<HRESULT>(r);
  (void)reg::DeleteValue(key, "LocalService");
  HRESULT result = S_OK;
  if (asService) {
    r = reg::SetValue(key, "LocalService", m_szServiceName);
    if (r == ERROR_SUCCESS) r = reg::SetValue(key, "ServiceParameters", "-Service");
    if (r != ERROR_SUCCESS) result = HRESULT_FROM_WIN32(r);
    // The message box told an interactive user; the exit code tells a script.
    else if (!Install())
      result = E_FAIL;
  }
  reg::CloseKey(key);

  for (const ServiceHostClass& c : m_objectMap) {
    platform::com::LocalServerClass entry = c.registration;
    entry.program = program;
    entry.appId = m_settings.appId;
    entry.typeLib = m_settings.typeLibId;
    entry.busName = m_settings.busName;
    if ((r = platform::com::RegisterLocalServerClass(entry)) != ERROR_SUCCESS) {
      MessageBox("Couldn't register the class " + entry.progId, reg::LastErrorText());
      return HRESULT_FROM_WIN32(r);
    }
  }
  if (registerTypeLib &&
      (r = platform::com::RegisterTypeLib(m_settings.typeLibId, m_settings.typeLibVersion,
                                          m_settings.typeLibName)) != ERROR_SUCCESS) {
    MessageBox("Couldn't register the type library", reg::LastErrorText());
    return HRESULT_FROM_WIN32(r);
  }
  // The bus starts the program at a client's first call; through systemd when it has a unit.
  const bool hasUnit = asService && SUCCEEDED(result);
  platform::service::BusActivation activation{m_settings.busName, program, m_settings.serviceUser,
                                              hasUnit ? m_settings.unitName : std::string()};
  platform::service::Result installed =
      platform::service::InstallActivationFile(activation, platform::paths::BusServiceDir());
  if (!installed.Ok()) {
    MessageBox("Couldn't install the bus activation file", installed.text);
    return HRESULT_FROM_WIN32(installed.error);
  }
  return result;
}

HRESULT CServiceHostModule::UnregisterServer() {
  HRESULT result = S_OK;
  DWORD r = platform::com::UnregisterAppId(m_settings.appId, FileName(ProgramPath()));
  if (r != ERROR_SUCCESS) result = HRESULT_FROM_WIN32(r);
  if (!Uninstall() && SUCCEEDED(result)) result = E_FAIL;
  for (const ServiceHostClass& c : m_objectMap)
    if ((r = platform::com::UnregisterLocalServerClass(c.registration)) != ERROR_SUCCESS &&
        SUCCEEDED(result))
      result = HRESULT_FROM_WIN32(r);
  if ((r = platform::com::UnregisterTypeLib(m_settings.typeLibId)) != ERROR_SUCCESS &&
      SUCCEEDED(result))
    result = HRESULT_FROM_WIN32(r);
  platform::service::Result removed =
      platform::service::RemoveActivationFile(m_settings.busName, platform::paths::BusServiceDir());
  if (!removed.Ok()) {
    MessageBox("Couldn't remove the bus activation file", removed.text);
    if (SUCCEEDED(result)) result = HRESULT_FROM_WIN32(removed.error);
  } else if (FAILED(result)) {
    MessageBox("Couldn't unregister the program", reg::LastErrorText());
  }
  return result;
}

bool CServiceHostModule::IsInstalled() {
  bool installed = false;
  platform::service::Result r = Manager().IsInstalled(m_settings.unitName, installed);
  return r.Ok() && installed;
}

bool CServiceHostModule::Install() {
  if (IsInstalled()) return true;
  platform::service::Result r = Manager().Open();
  if (!r.Ok()) {
    MessageBox("Couldn't open service manager", r.text);
    return false;
  }
  r = Manager().Install(UnitDefinition(m_settings, ProgramPath()));
  if (!r.Ok()) {
    MessageBox("Couldn't create service", r.text);
    return false;
  }
  return true;
}

bool CServiceHostModule::Uninstall() {
  if (!IsInstalled()) return true;
  platform::service::Result r = Manager().Open();
  if (!r.Ok()) {
    MessageBox("Couldn't open service manager", r.text);
    return false;
  }
  r = Manager().Remove(m_settings.unitName);
  if (r.error == ERROR_SERVICE_DOES_NOT_EXIST) {
    MessageBox("Couldn't open service", r.text);
    return false;
  }
  if (!r.Ok()) {
    MessageBox("Service could not be deleted", r.text);
    return false;
  }
  return true;
}

void CServiceHostModule::LogEvent(const char* format, ...) {
  char text[kLogBufferChars];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (m_bService) {
    if (auto source = platform::eventlog::EventSource::Register(m_szServiceName))
      source->Report(EVENTLOG_INFORMATION_TYPE, text);
  } else if (m_settings.logToStdoutOutsideServiceMode) {
    std::cout << text << std::endl;
  }
}

void CServiceHostModule::Start() {
  if (m_bService) {
    bool asUnit = false;
    platform::service::Result r = Manager().IsRunningAsUnit(m_settings.unitName, asUnit);
    if (r.Ok() && asUnit) {
      ServiceMain();
      return;
    }
    // Started from a console while registered as a service: serve as a local server.
    m_bService = false;
  }
  HRESULT hr = Run();
  if (FAILED(hr)) m_status.exitCode = static_cast<DWORD>(hr);
}

void CServiceHostModule::ServiceMain() {
  SetServiceStatus(SERVICE_START_PENDING);
  HRESULT hr = Run();
  if (FAILED(hr)) m_status.exitCode = static_cast<DWORD>(hr);
  SetServiceStatus(SERVICE_STOPPED);
  LogEvent("Service stopped");
}

void CServiceHostModule::Handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      SetServiceStatus(SERVICE_STOP_PENDING);
      RequestStop();
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
      break;
    default:
      LogEvent("Bad service request");
  }
}

void CServiceHostModule::SetServiceStatus(DWORD state) { m_status.currentState = state; }

HRESULT CServiceHostModule::Run() {
  m_mainLoop = platform::msgloop::MessageLoop::ForCurrentThread();
  // The service manager's stop (SIGTERM), and Ctrl+C at a console, end the loop.
  platform::service::StopSignalWatch stopWatch([this] {
    if (m_bService)
      Handler(SERVICE_CONTROL_STOP);
    else
      RequestStop();
  });

  std::shared_ptr<ipc::Connection> connection;
  ipc::Status status = ipc::Connection::OpenSystemBus(connection);
  for (size_t i = 0; status.Ok() && i < m_objectMap.size(); ++i) {
    const ServiceHostClass& c = m_objectMap[i];
    std::shared_ptr<const ipc::Contract> contract;
    status = ipc::Contract::Parse(c.contractXml, c.registration.interfaceName, contract);
    if (!status.Ok()) break;
    m_classObjects.push_back(std::make_unique<ipc::ExportedObject>(
        connection, c.registration.objectPath, contract, c.registerClassObject(),
        ipc::ExportedObject::ClientHooks{[this] { Lock(); }, [this] { Unlock(); }}));
    status = m_classObjects.back()->Register();
  }
  // Callers may come as soon as the name is ours, so it is taken last.
  if (status.Ok()) status = connection->RequestName(m_settings.busName);
  if (!status.Ok()) {
    MessageBox("Couldn't serve on the bus", status.description);
    m_classObjects.clear();
    return status.hr;
  }
  // Without its bus a server can serve nobody.
  connection->SetClosedHandler([this] { EndLoop(); });

  LogEvent("Service started");
  if (m_bService) SetServiceStatus(SERVICE_RUNNING);
  // A bus-started server whose last client went while it had work ends once that is done.
  uint32_t idleTimer = 0;
  if (!m_bService && m_bStartedByBus)
    idleTimer = m_mainLoop->SetTimer(m_settings.idleCheckMs, [this] { OnIdleCheck(); });
  m_mainLoop->Run();
  if (idleTimer != 0) m_mainLoop->KillTimer(idleTimer);
  if (m_stopTimer != 0) m_mainLoop->KillTimer(m_stopTimer);
  m_stopTimer = 0;

  HoldCalls();  // whatever ended the loop
  HoldRelease();
  connection->SetClosedHandler(nullptr);
  (void)connection->ReleaseName(m_settings.busName);
  ServeCallsInHand();
  m_classObjects.clear();  // revokes the class objects; singletons end here
  connection->Close();     // after the refusals are written
  return S_OK;
}

long CServiceHostModule::Lock() { return ++m_nLockCnt; }

long CServiceHostModule::Unlock() {
  long count = --m_nLockCnt;
  // Only a server that the bus started ends with its last client: one started by hand is
  // the administrator's daemon, and a service runs until it is stopped.
  if (count == 0) EndIfIdle();
  return count;
}

bool CServiceHostModule::HasWork() const {
  for (const ServiceHostClass& c : m_objectMap)
    if (c.hasWork && c.hasWork()) return true;
  return false;
}

void CServiceHostModule::OnIdleCheck() {
  // Idle at two checks in a row: a server the bus has just started gets its first caller's
  // call in the meantime, and work that ended a moment ago a chance to start again.
  const bool idle = m_nLockCnt == 0 && !HasWork();
  if (idle && m_wasIdle) EndIfIdle();
  m_wasIdle = idle;
}

void CServiceHostModule::RequestStop() {
  if (!m_mainLoop || m_stopRequested) return;
  m_stopRequested = true;
  for (const ServiceHostClass& c : m_objectMap)
    if (c.beginStop) c.beginStop();
  if (!AnyClassStopping()) {
    EndLoop();
    return;
  }
  m_stopTimer = m_mainLoop->SetTimer(kStopCheckMs, [this] {
    if (!AnyClassStopping()) EndLoop();
  });
}

bool CServiceHostModule::AnyClassStopping() const {
  for (const ServiceHostClass& c : m_objectMap)
    if (c.isStopping && c.isStopping()) return true;
  return false;
}

void CServiceHostModule::EndLoop() {
  HoldCalls();
  m_mainLoop->PostQuit();
}

void CServiceHostModule::HoldCalls() {
  if (m_ending) return;
  m_ending = true;
  const ipc::Status refusal = ipc::Status::Failure(
      CO_E_SERVER_STOPPING, m_szServiceName + " is ending and did not take the call");
  for (size_t i = 0; i < m_classObjects.size(); ++i) {
    if (!m_objectMap[i].hasWork) continue;
    m_classObjects[i]->HoldCalls(refusal, [this] {
      if (m_onCallHeld) m_onCallHeld();
    });
  }
}

size_t CServiceHostModule::HeldCalls() const {
  size_t held = 0;
  for (const auto& object : m_classObjects) held += object->HeldCallCount();
  return held;
}

void CServiceHostModule::HoldRelease() {
  if (!m_settings.holdRelease || !m_settings.holdRelease(HeldCalls())) return;
  m_onCallHeld = [this] {
    if (!m_settings.holdRelease(HeldCalls())) m_mainLoop->PostQuit();
  };
  m_mainLoop->Run();  // serves the calls that reach it: each is held
  m_onCallHeld = nullptr;
}

void CServiceHostModule::ServeCallsInHand() {
  // The name is free: the callers may hear of the end now, and call again.
  for (auto& object : m_classObjects) object->RefuseHeldCalls();
  // The bus answered the release after it had passed on every call routed here before it, so
  // those calls wait in the loop's context now: refused as they are dispatched, or served where
  // their class has no work. Bounded, should a source stay ready for ever.
  constexpr int kMostDispatches = 10000;
  for (int n = 0; n < kMostDispatches && m_mainLoop->PeekAndDispatchOne(); ++n) {
  }
  if (m_stopRequested || !HasWork()) return;
  RequestStop();
  m_mainLoop->Run();  // until no class is stopping
  if (m_stopTimer != 0) m_mainLoop->KillTimer(m_stopTimer);
  m_stopTimer = 0;
}

void CServiceHostModule::EndIfIdle() {
  // A stop ends the loop itself once its work has ended; an end already decided stands.
  if (m_stopRequested || m_ending) return;
  if (m_bService || !m_bStartedByBus || !m_mainLoop || m_nLockCnt != 0) return;
  if (m_mainLoop->QuitRequested() || HasWork()) return;
  EndLoop();
}
