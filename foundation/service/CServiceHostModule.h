#pragma once
// The start-up module shared by the three service programs. It makes a program both a
// service (a systemd unit) and an out-of-process server of its classes (objects on the bus):
// - the command line: "RegServer", "UnregServer" or "Service" after '-' or '/', in any letter
//   case, recognised only when nothing follows the switch;
// - registration: the AppID entries, the classes and the type library in the class registry
//   of the registry store, and with "Service" the systemd unit (LocalService and
//   ServiceParameters under the AppID);
// - at run time: a service when the AppID has LocalService and systemd started this process
//   as the unit; otherwise a plain local server. Either way the class objects are served on
//   the bus from the main thread, whose message loop runs until it is told to stop.
// - stop: the classes' work is ended (ServiceHostClass::beginStop) while the bus name is still
//   owned and calls are served; the loop ends once no class is stopping any more, then the name
//   is released and the class objects revoked.
// - lifetime: a service runs until systemd stops it (SIGTERM). A local server started by
//   hand (from a shell, a script) runs until SIGTERM or SIGINT, as a foreground daemon does.
//   A local server that the bus started (a client's call to its name) ends when it is idle:
//   no client holds an object and no class has work (ServiceHostClass::hasWork), asked when
//   the last client lets go, and ends at a check of every idleCheckMs that finds it idle as the
//   one before did.
// - ending: once the program has decided to end (idle, or its stop's work done) no object of
//   a class that can have work sees a call any more. Each call that reaches one from then on is
//   refused with CO_E_SERVER_STOPPING ("<service name> is ending and did not take the call"),
//   answered only after the bus name is released, so that the caller's next call reaches a new
//   server (the bus starts one); never dropped, and never taken for work the end would cut off.
//   The calls of classes without work are answered as they are served, the name's release
//   between them.
//
// Differs from the Windows module: the process-wide COM security is the bus's: the system-bus
// policy lets any local user call, and each method checks its caller by the uid that the bus
// reports. Message boxes of registration failures are lines on standard error. The key named
// by the program's file name under AppID has no ".EXE".
//
// Thread rules: everything runs on the main thread.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/HResult.h"
#include "platform/ipc/ExportedObject.h"
#include "platform/service/UnitFile.h"

namespace platform::msgloop {
class MessageLoop;
}
namespace platform::service {
class ServiceManager;
}

// What differs between the service programs.
struct ServiceHostSettings {
  std::string serviceName;  // service name, display name, event source: "Velumo Core Services"
  std::string programName;  // the AppID's default value: "VelumoCoreServices"
  std::string appId;        // "{710E7470-0B38-4279-9C4A-EB7035FD2C07}"
  std::string typeLibId;    // "{DEE4EAA0-2752-49B2-AF90-1AB21E48668C}"
  std::string typeLibName;  // "VELUMOCORESERVICESLib"
  std::string typeLibVersion = "1.0";
  std::string unitName;  // the systemd unit: "velumo-coreservices.service"
  std::string busName;   // "com.korrinth.Velumo.CoreServices"
  std::string serviceUser = "velumo";
  // The service listens on a port below 1024: its unit keeps CAP_NET_BIND_SERVICE.
  bool bindsPrivilegedPorts = false;
  // Outside service mode the module's lines go to standard output instead of nowhere.
  bool logToStdoutOutsideServiceMode = false;
  // How often a server that the bus started asks whether it is idle.
  uint32_t idleCheckMs = 5000;
  // For tests: asked on the main thread once the program has decided to end and before it
  // releases its bus name, with the number of calls that reached it since (held, unanswered),
  // and again after each further call; the name is released once it answers false. Empty: at
  // once.
  std::function<bool(size_t callsHeld)> holdRelease;
};

// One class of the program's object map.
struct ServiceHostClass {
  // CLSID, ProgIDs, description, object path and interface; the module fills in the program,
  // the AppID, the type library and the bus name.
  platform::com::LocalServerClass registration;
  std::string contractXml;
  // Called by Run when the class objects are registered; answers the factory that gives each
  // client its object. A singleton class creates its object here (and its work starts); the
  // factory is destroyed when the class objects are revoked.
  std::function<platform::ipc::ExportedObject::Factory()> registerClassObject;
  // Asked on the main thread while the class objects are registered: true while the class has
  // work that ending the program would cut off or lose (a listener or polling enabled,
  // messages in hand). Empty: never any. A class that can have work has the calls refused that
  // reach it once the program has decided to end, since the work they start would be cut off;
  // the calls of a class that never has any are served to the end (their work ends with the
  // answer).
  std::function<bool()> hasWork;
  // Called on the main thread when the program is told to stop (systemd's stop, SIGTERM,
  // SIGINT): starts ending the class's work and answers at once. Empty: nothing to end.
  std::function<void()> beginStop;
  // Asked on the main thread after beginStop: true while the class still ends its work. The
  // program keeps its bus name and serves calls until every class answers false, so that
  // callers get the class's own answers meanwhile and the bus starts no second copy of the
  // program. Empty: never.
  std::function<bool()> isStopping;
};

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

class CServiceHostModule {
 public:
  CServiceHostModule(ServiceHostSettings settings, std::vector<ServiceHostClass> objectMap);
  ~CServiceHostModule();
  CServiceHostModule(const CServiceHostModule&) = delete;
  CServiceHostModule& operator=(const CServiceHostModule&) = delete;

  enum class Switch { None, RegServer, UnregServer, Service };
  // The switch of a command line (the arguments after the program, joined by blanks).
  static Switch FindSwitch(const std::string& commandLine);
  // The position just after the first character of text that is in characters, or nullptr.
  static const char* FindOneOf(const char* text, const char* characters);
  // The process exit code for what WinMain answered: a code of 1 to 255 as it is, any other
  // failure (an HRESULT, a large Win32 code) 1, so that no failure exits as success.
  static int ProcessExitCode(int result);
  // The systemd unit of a service program at programPath: what -Service installs and what the
  // package ships.
  static platform::service::ServiceDefinition UnitDefinition(const ServiceHostSettings& settings,
                                                             const std::string& programPath);

  // The program's entry: answers S_OK, an HRESULT or a Win32 code (2: never registered).
  int WinMain(int argc, char** argv);

  void Init();
  HRESULT RegisterServer(bool registerTypeLib, bool asService);
  HRESULT UnregisterServer();
  bool IsInstalled();
  bool Install();
  bool Uninstall();
  void LogEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Start();
  void ServiceMain();
  void Handler(DWORD control);
  void SetServiceStatus(DWORD state);
  HRESULT Run();
  long Lock();
  long Unlock();

  bool ServiceMode() const { return m_bService; }
  // Whether the bus started this process (it ends when idle), as the bus's starter variables
  // said when WinMain ran.
  bool StartedByBus() const { return m_bStartedByBus; }
  DWORD CurrentState() const { return m_status.currentState; }

  // Settings for tests and tools: where the unit file goes, and how a message box is shown.
  void SetUnitDir(const std::string& unitDir);
  void SetMessageBox(std::function<void(const std::string& caption, const std::string& text)> box);

 private:
  void MessageBox(const std::string& text, const std::string& detail);
  bool HasWork() const;
  // Ends the loop of a bus-started local server that no client holds and that has no work.
  void EndIfIdle();
  // The program has decided to end: calls are held for their refusal, and the loop ends.
  void EndLoop();
  void HoldCalls();
  size_t HeldCalls() const;
  // The test seam of ServiceHostSettings::holdRelease.
  void HoldRelease();
  // The stop of the service manager or of a signal: the classes end their work, then the loop.
  void RequestStop();
  bool AnyClassStopping() const;
  void OnIdleCheck();
  // After the loop and the name's release: refuses the calls held and those the bus routed
  // here before the name went (serves those of classes without work); work in hand (the bus
  // went away) ends as at a stop.
  void ServeCallsInHand();
  platform::service::ServiceManager& Manager();

  ServiceHostSettings m_settings;
  std::vector<ServiceHostClass> m_objectMap;
  std::string m_szServiceName;
  bool m_bService = true;
  bool m_bStartedByBus = false;
  bool m_wasIdle = false;  // at the last idle check
  bool m_stopRequested = false;
  bool m_ending = false;  // decided to end: calls are held or refused, no idle end is asked
  std::vector<std::unique_ptr<platform::ipc::ExportedObject>> m_classObjects;
  std::function<void()> m_onCallHeld;
  uint32_t m_stopTimer = 0;
  struct Status {
    DWORD currentState = SERVICE_STOPPED;
    DWORD exitCode = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
  } m_status;
  std::shared_ptr<platform::msgloop::MessageLoop> m_mainLoop;
  long m_nLockCnt = 0;
  std::string m_unitDir;
  std::unique_ptr<platform::service::ServiceManager> m_manager;
  std::function<void(const std::string&, const std::string&)> m_messageBox;
};
