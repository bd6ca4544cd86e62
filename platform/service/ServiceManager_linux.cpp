/*
 * Installs, removes, starts, stops and queries services by calling systemd over the system bus and
 * by keeping unit files in one folder. Calls that need systemd first pass through Open, which
 * connects once and reuses the connection while it lives. Impl then makes the method calls and
 * property reads, and FromStatus turns a refused one into a Result with a Win32 code and a text.
 * Install and Remove change both the disk and systemd, so the order of their steps matters.
 */
#include "platform/service/ServiceManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "dbus/org.freedesktop.systemd1.Manager.h"
#include "dbus/org.freedesktop.systemd1.Unit.h"
#include "platform/ipc/Proxy.h"
#include "platform/paths/Paths.h"
#include "platform/service/FileResult.h"

namespace platform::service {
namespace {

using platform::ipc::Args;
using platform::ipc::List;
using platform::ipc::ObjectPath;
using platform::ipc::Status;
using platform::ipc::Value;

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

Result Failure(DWORD error, std::string text) { return Result{error, std::move(text)}; }

// Joins the bus error name and its description, as in "org.freedesktop.systemd1.NoSuchUnit: Unit
// x.service not found."; without a name the description stands alone.
std::string ErrorText(const Status& status) {
  return status.errorName.empty() ? status.description
                                  : status.errorName + ": " + status.description;
}

// The one mapping of systemd's refusals to Win32 codes.
Result FromStatus(const Status& status, const std::string& what) {
  const std::string& name = status.errorName;
  DWORD code = ERROR_GEN_FAILURE;
  // The connection failures are tested first, so they win over whatever error name came along. A
  // refusal that matches no branch stays ERROR_GEN_FAILURE.
  if (status.hr == CO_E_SERVER_EXEC_FAILURE || status.hr == RPC_E_DISCONNECTED)
    code = kErrorServiceManagerUnavailable;
  else if (name == "org.freedesktop.systemd1.NoSuchUnit" ||
           name == "org.freedesktop.systemd1.LoadFailed" ||
           name == "org.freedesktop.DBus.Error.FileNotFound")
    code = ERROR_SERVICE_DOES_NOT_EXIST;
  else if (status.hr == E_ACCESSDENIED ||
           name == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
    code = ERROR_ACCESS_DENIED;
  std::string prefix = what;
  // With no manager to talk to, the attempted action says little, so the caller's prefix gives way
  // to the same sentence that Open uses.
  if (code == kErrorServiceManagerUnavailable)
    prefix = "The service manager (systemd) cannot be reached";
  return Failure(code, prefix + ": " + ErrorText(status));
}

std::shared_ptr<const ipc::Contract> Parse(const char* xml, const char* name) {
  std::shared_ptr<const ipc::Contract> contract;
  // The contracts are compiled in; a parse failure is a build fault, seen by every test.
  (void)ipc::Contract::Parse(xml, name, contract);
  return contract;
}

}  // namespace

struct ServiceManager::Impl {
  std::shared_ptr<ipc::Connection> connection;
  bool opened = false;  // connected, and systemd was on the bus
  // Handed unchanged to each call and property read; SetCallTimeout replaces it for the calls that
  // follow.
  int timeoutMs = -1;
  std::shared_ptr<const ipc::Contract> manager = Parse(kSystemdManagerXml, kManagerInterface);
  std::shared_ptr<const ipc::Contract> unit = Parse(kSystemdUnitXml, kUnitInterface);

  // Needs the connection that Open makes, so public methods call Open before this. The text in
  // what becomes the start of the failure message.
  Result CallManager(const std::string& method, const Args& in, Args& out,
                     const std::string& what) {
    ipc::Proxy proxy(connection, kSystemd, kManagerPath, manager);
    Status status = proxy.Call(method, in, out, timeoutMs);
    if (!status.Ok()) return FromStatus(status, what);
    return Result{};
  }

  Result UnitProperty(const std::string& path, const char* name, std::string& value,
                      const std::string& what) {
    ipc::Proxy proxy(connection, kSystemd, path, unit);
    Value result;
    Status status = proxy.GetProperty(name, result, timeoutMs);
    if (!status.Ok()) return FromStatus(status, what);
    // A property of another type yields an empty string, not a failure. Query then reads an empty
    // ActiveState as Stopped.
    const std::string* text = std::get_if<std::string>(&result);
    value = text ? *text : std::string();
    return Result{};
  }
};

ServiceManager::ServiceManager(std::string unitDir)
    : m_unitDir(std::move(unitDir)), m_impl(std::make_unique<Impl>()) {}

ServiceManager::~ServiceManager() = default;

void ServiceManager::SetCallTimeout(int milliseconds) { m_impl->timeoutMs = milliseconds; }

Result ServiceManager::Open() {
  // opened is tested first because the connection pointer is still null before the first Open. A
  // connection that has closed since is replaced below.
  if (m_impl->opened && !m_impl->connection->IsClosed()) return Result{};
  // Cleared before reconnecting, so that a failure further down makes the next call try again from
  // the start.
  m_impl->opened = false;
  Status status = ipc::Connection::OpenSystemBus(m_impl->connection);
  if (!status.Ok())
    return Failure(kErrorServiceManagerUnavailable,
                   "The service manager (systemd) cannot be reached: " + status.description);
  bool running = false;
  // A reachable bus is not enough: systemd itself must own its name there, as it does not on a
  // machine or container run by another init.
  status = m_impl->connection->NameHasOwner(kSystemd, running);
  if (!status.Ok() || !running)
    return Failure(kErrorServiceManagerUnavailable,
                   "The service manager (systemd) cannot be reached: " +
                       (status.Ok() ? std::string("no ") + kSystemd + " on the system bus"
                                    : status.description));
  m_impl->opened = true;
  return Result{};
}

// Installed means that systemd answers for the unit file at all. The state it reports is not
// looked at, so a disabled unit counts as installed too.
Result ServiceManager::IsInstalled(const std::string& unitName, bool& installed) {
  installed = false;
  if (Result opened = Open(); !opened.Ok()) return opened;
  Args out;
  Result result = m_impl->CallManager("GetUnitFileState", {unitName}, out,
                                      "Could not query service " + unitName);
  // An unknown unit is a valid answer here: success, with installed left false.
  if (result.error == ERROR_SERVICE_DOES_NOT_EXIST) return Result{};
  if (!result.Ok()) return result;
  installed = true;
  return Result{};
}

Result ServiceManager::Install(const ServiceDefinition& definition) {
  // The name and the program path are checked before Open, so bad input is refused without a bus
  // and before anything is written.
  if (!IsValidUnitName(definition.unitName))
    return Failure(ERROR_INVALID_PARAMETER, "Invalid service unit name: " + definition.unitName);
  if (definition.programPath.empty() || definition.programPath[0] != '/')
    return Failure(ERROR_INVALID_PARAMETER,
                   "The service program needs an absolute path: " + definition.programPath);
  if (Result opened = Open(); !opened.Ok()) return opened;

  if (!platform::paths::EnsureDir(m_unitDir))
    return ResultFromErrno(errno, "Could not create the unit folder " + m_unitDir);
  const std::string path = m_unitDir + "/" + definition.unitName;
  // An existing unit file is left as it is; a changed definition needs Remove before Install.
  if (access(path.c_str(), F_OK) == 0)
    return Failure(ERROR_SERVICE_EXISTS, "The service unit file exists: " + path);
  {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file) return ResultFromErrno(errno, "Could not create " + path);
    file << UnitFileText(definition);
    // Closing flushes the buffered text, so an error such as a full disk may show only now; the
    // stream is therefore tested after the close.
    file.close();
    if (!file) {
      // Saved first, because deleting the partial file can change errno.
      int error = errno;
      std::remove(path.c_str());
      return ResultFromErrno(error, "Could not write " + path);
    }
  }
  // systemd enables a unit of its own search path by name, any other by its file's path.
  const bool inSearchPath = m_unitDir == "/etc/systemd/system" ||
                            m_unitDir == "/usr/lib/systemd/system" ||
                            m_unitDir == "/lib/systemd/system";
  // With the unit folder /tmp/u, x.service is enabled as /tmp/u/x.service; with
  // /etc/systemd/system it is enabled as plain x.service.
  const std::string enableName = inSearchPath ? definition.unitName : path;
  Args out;
  // The first reload makes systemd read the new file, the second makes it see the links that
  // enabling created. Each step runs only if the one before succeeded.
  Result result = m_impl->CallManager("Reload", {}, out, "Could not reload systemd");
  if (result.Ok())
    result = m_impl->CallManager("EnableUnitFiles", {List{enableName}, false, true}, out,
                                 "Could not enable service " + definition.unitName);
  if (result.Ok()) result = m_impl->CallManager("Reload", {}, out, "Could not reload systemd");
  if (!result.Ok()) std::remove(path.c_str());  // no half-installed service
  return result;
}

Result ServiceManager::Remove(const std::string& unitName) {
  if (!IsValidUnitName(unitName))
    return Failure(ERROR_INVALID_PARAMETER, "Invalid service unit name: " + unitName);
  if (Result opened = Open(); !opened.Ok()) return opened;
  const std::string path = m_unitDir + "/" + unitName;
  Args out;
  // Without a file of ours the name is either a unit from elsewhere or unknown; IsInstalled tells
  // the two apart.
  if (access(path.c_str(), F_OK) != 0) {
    // A unit that a package ships (in systemd's own folders) is the package's to enable and
    // remove: it is only asked to stop.
    bool installed = false;
    if (Result r = IsInstalled(unitName, installed); !r.Ok()) return r;
    if (!installed) return Failure(ERROR_SERVICE_DOES_NOT_EXIST, "No service unit file " + path);
    (void)m_impl->CallManager("StopUnit", {unitName, std::string("replace")}, out, "");
    return Result{};
  }
  // Asked to stop, not waited for: a stopped service answers this too.
  (void)m_impl->CallManager("StopUnit", {unitName, std::string("replace")}, out, "");
  // A failure here returns before the deletion, so the unit file is still there and Remove can be
  // repeated.
  Result result = m_impl->CallManager("DisableUnitFiles", {List{unitName}, false}, out,
                                      "Could not disable service " + unitName);
  if (!result.Ok()) return result;
  if (std::remove(path.c_str()) != 0) return ResultFromErrno(errno, "Could not delete " + path);
  // Makes systemd forget the deleted file. If this fails, the caller gets the error although the
  // file is already gone.
  return m_impl->CallManager("Reload", {}, out, "Could not reload systemd");
}

// Succeeds once systemd has queued the start job, not once the service is up, so a Query right
// after may still answer StartPending. The mode "replace" lets the job displace a conflicting
// queued one.
Result ServiceManager::Start(const std::string& unitName) {
  if (Result opened = Open(); !opened.Ok()) return opened;
  Args out;
  return m_impl->CallManager("StartUnit", {unitName, std::string("replace")}, out,
                             "Could not start service " + unitName);
}

Result ServiceManager::Stop(const std::string& unitName) {
  ServiceState state = ServiceState::Stopped;
  // Query opens the connection itself, so Stop needs no Open of its own, and an unknown service
  // fails here.
  if (Result queried = Query(unitName, state); !queried.Ok()) return queried;
  // Only Stopped is refused; a service that is still starting or already stopping is asked to stop
  // all the same.
  if (state == ServiceState::Stopped)
    return Failure(ERROR_SERVICE_NOT_ACTIVE, "The service " + unitName + " is not running");
  Args out;
  return m_impl->CallManager("StopUnit", {unitName, std::string("replace")}, out,
                             "Could not stop service " + unitName);
}

Result ServiceManager::Query(const std::string& unitName, ServiceState& state) {
  state = ServiceState::Stopped;
  if (Result opened = Open(); !opened.Ok()) return opened;
  Args out;
  const std::string what = "Could not query service " + unitName;
  // LoadUnit reads the unit from disk if systemd does not hold it in memory, so an idle service
  // gets an object path as well.
  if (Result loaded = m_impl->CallManager("LoadUnit", {unitName}, out, what); !loaded.Ok())
    return loaded;
  const std::string path = std::get<ObjectPath>(out.at(0)).path;
  std::string load;
  std::string active;
  if (Result r = m_impl->UnitProperty(path, "LoadState", load, what); !r.Ok()) return r;
  // systemd can hand out an object for a name that has no unit file; LoadState is what reveals it.
  if (load == "not-found") return Failure(ERROR_SERVICE_DOES_NOT_EXIST, "No service " + unitName);
  if (Result r = m_impl->UnitProperty(path, "ActiveState", active, what); !r.Ok()) return r;
  // A reloading service is still serving, so it counts as Running. Other states, such as
  // "inactive" and "failed", keep the Stopped set at the top.
  if (active == "active" || active == "reloading")
    state = ServiceState::Running;
  else if (active == "activating")
    state = ServiceState::StartPending;
  else if (active == "deactivating")
    state = ServiceState::StopPending;
  return Result{};
}

// Asks systemd which unit owns this process and compares that unit's Id with the name. A program
// started from a terminal belongs to some other unit, so asUnit stays false.
Result ServiceManager::IsRunningAsUnit(const std::string& unitName, bool& asUnit) {
  asUnit = false;
  if (Result opened = Open(); !opened.Ok()) return opened;
  Args out;
  const std::string what = "Could not find the unit of this process";
  // The cast gives the argument the unsigned 32-bit type that the D-Bus method takes.
  Result result = m_impl->CallManager("GetUnitByPID", {static_cast<uint32_t>(getpid())}, out, what);
  if (!result.Ok()) return result;
  std::string id;
  result = m_impl->UnitProperty(std::get<ObjectPath>(out.at(0)).path, "Id", id, what);
  if (!result.Ok()) return result;
  asUnit = id == unitName;
  return Result{};
}

}  // namespace platform::service
