/*
 * Plays systemd's manager on the system bus for tests. A manager call reaches ManagerObject, which
 * passes it to Server::Handle; that records it and answers from State. LoadUnit and GetUnitByPID
 * also export an object for the unit, whose property reads come from the same State. Test threads
 * read and change State through the public methods, so its mutex guards it, while the connection
 * and the exported objects are made and released on the loop thread.
 */
#include "tools/testbus/FakeServiceManager.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "dbus/org.freedesktop.systemd1.Manager.h"
#include "dbus/org.freedesktop.systemd1.Unit.h"
#include "platform/ipc/ExportedObject.h"
#include "tools/testbus/LoopThread.h"

namespace tools::testbus {

using platform::ipc::Args;
using platform::ipc::CallContext;
using platform::ipc::List;
using platform::ipc::MethodReply;
using platform::ipc::ObjectPath;
using platform::ipc::Status;
using platform::ipc::Value;

namespace {
constexpr const char* kNoSuchUnit = "org.freedesktop.systemd1.NoSuchUnit";
// Answered for GetUnitByPID when no other unit is set; it counts as loaded although it needs no
// file in unitDir.
constexpr const char* kSessionScope = "session-1.scope";

// systemd's bus path of a unit: every byte outside [A-Za-z0-9] becomes _xx.
std::string UnitPath(const std::string& unit) {
  // For example "a-b.service" ends the path as "a_2db_2eservice", since '-' is 2d and '.' is 2e.
  std::string path = "/org/freedesktop/systemd1/unit/";
  // Unsigned, because isalnum is undefined for negative values and a negative byte would print as
  // more than two hex digits.
  for (unsigned char c : unit) {
    if (isalnum(c)) {
      path += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "_%02x", c);
      path += hex;
    }
  }
  return path;
}

std::string BaseName(const std::string& path) {
  // Unit files may be named by path or by bare name: "/x/a.service" and "a.service" both give
  // "a.service".
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

// Held by shared_ptr, so a unit object can keep it alive. The helper methods take no lock
// themselves: their callers hold the mutex.
struct FakeServiceManager::State {
  std::string unitDir;
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::set<std::string> enabled;
  std::map<std::string, std::string> active;
  // A state a unit takes after so many more reads of its ActiveState.
  std::map<std::string, std::pair<int, std::string>> later;
  std::string unitOfEveryProcess;

  bool FileExists(const std::string& unit) const {
    // Looked up on disk at each call, so a test may add or remove unit files while the service
    // runs.
    return access((unitDir + "/" + unit).c_str(), F_OK) == 0;
  }
  std::string ActiveOf(const std::string& unit) const {
    auto found = active.find(unit);
    return found == active.end() ? "inactive" : found->second;
  }
  std::string ReadActive(const std::string& unit) {
    // Taken before the countdown, so the read that uses up the count still answers the old state.
    // With {2, "active"} on an inactive unit, the first two reads give "inactive" and the third
    // "active". A count of 0 acts like 1.
    std::string state = ActiveOf(unit);
    auto pending = later.find(unit);
    if (pending != later.end() && --pending->second.first <= 0) {
      active[unit] = pending->second.second;
      later.erase(pending);
    }
    return state;
  }
};

namespace {

class UnitObject : public platform::ipc::ServedObject {
 public:
  UnitObject(std::shared_ptr<FakeServiceManager::State> state, std::string unit)
      : m_state(std::move(state)), m_unit(std::move(unit)) {}
  MethodReply Invoke(const CallContext&, const std::string& method, const Args&) override {
    return MethodReply::Failure(E_NOTIMPL, method);
  }
  Status GetProperty(const CallContext&, const std::string& name, Value& value) override {
    // Needed for reads too: reading ActiveState counts down a pending change and may apply it.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (name == "Id")
      value = m_unit;
    else if (name == "LoadState")
      value = std::string(m_state->FileExists(m_unit) || m_unit == kSessionScope ? "loaded"
                                                                                 : "not-found");
    else if (name == "ActiveState")
      value = m_state->ReadActive(m_unit);
    else
      return Status::Failure(E_INVALIDARG, name);
    return Status{};
  }

 private:
  std::shared_ptr<FakeServiceManager::State> m_state;
  std::string m_unit;
};

}  // namespace

struct FakeServiceManager::Server {
  // Declared first and so destroyed last, after the members that were used on it.
  LoopThread loop;
  std::shared_ptr<platform::ipc::Connection> connection;
  std::shared_ptr<const platform::ipc::Contract> managerContract;
  std::shared_ptr<const platform::ipc::Contract> unitContract;
  std::unique_ptr<platform::ipc::ExportedObject> manager;
  std::map<std::string, std::unique_ptr<platform::ipc::ExportedObject>> units;
  std::shared_ptr<State> state;

  // Runs on the loop thread (from a manager call): serves the unit's object.
  ObjectPath ExportUnit(const std::string& unit) {
    const std::string path = UnitPath(unit);
    // Each unit is exported once and kept, so a repeated LoadUnit answers the same path without
    // registering it again.
    if (units.count(path) == 0) {
      auto object = std::make_unique<platform::ipc::ExportedObject>(
          connection, path, unitContract,
          [s = state, unit](const CallContext&) { return std::make_shared<UnitObject>(s, unit); });
      (void)object->Register();
      units[path] = std::move(object);
    }
    return ObjectPath{path};
  }

  MethodReply Handle(const std::string& method, const Args& in);
};

namespace {

class ManagerObject : public platform::ipc::ServedObject {
 public:
  explicit ManagerObject(FakeServiceManager::Server* server) : m_server(server) {}
  MethodReply Invoke(const CallContext&, const std::string& method, const Args& in) override {
    return m_server->Handle(method, in);
  }

 private:
  // Not owned: the Server holds the exported object that hands out this one, and both ways of
  // taking it down reset that object first.
  FakeServiceManager::Server* m_server;
};

}  // namespace

MethodReply FakeServiceManager::Server::Handle(const std::string& method, const Args& in) {
  // The record is the method and its string arguments, including those inside lists; other types
  // are left out. EnableUnitFiles with ["/x/a.service"] and two flags becomes "EnableUnitFiles
  // /x/a.service".
  std::string record = method;
  for (const Value& v : in) {
    if (auto s = std::get_if<std::string>(&v)) record += " " + *s;
    if (auto l = std::get_if<List>(&v))
      for (const Value& item : *l)
        if (auto s = std::get_if<std::string>(&item)) record += " " + *s;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  // Recorded before any check, so calls that fail or are not implemented appear in Calls() too.
  state->calls.push_back(record);

  auto noSuchUnit = [](const std::string& unit) {
    return MethodReply::ForeignFailure(kNoSuchUnit, "Unit " + unit + " not found.");
  };
  if (method == "Reload") return MethodReply::Success();
  if (method == "GetUnitFileState") {
    const std::string unit = std::get<std::string>(in[0]);
    if (!state->FileExists(unit)) return noSuchUnit(unit);
    return MethodReply::Success({std::string(state->enabled.count(unit) ? "enabled" : "disabled")});
  }
  if (method == "EnableUnitFiles" || method == "DisableUnitFiles") {
    List changes;
    // Files are taken in order and the first missing one ends the call. Those before it stay
    // enabled or disabled although the reply is a failure.
    for (const Value& file : std::get<List>(in[0])) {
      const std::string unit = BaseName(std::get<std::string>(file));
      if (!state->FileExists(unit)) return noSuchUnit(unit);
      // The link is only reported in the reply; nothing is created or removed on disk.
      const std::string link = "/etc/systemd/system/multi-user.target.wants/" + unit;
      if (method == "EnableUnitFiles") {
        state->enabled.insert(unit);
        changes.push_back(List{std::string("symlink"), link, state->unitDir + "/" + unit});
      } else {
        state->enabled.erase(unit);
        changes.push_back(List{std::string("unlink"), link, std::string()});
      }
    }
    // The two replies differ in shape: enabling puts a boolean before the list of changes,
    // disabling answers the list alone.
    if (method == "EnableUnitFiles") return MethodReply::Success({true, changes});
    return MethodReply::Success({changes});
  }
  if (method == "StartUnit" || method == "StopUnit") {
    const std::string unit = std::get<std::string>(in[0]);
    if (!state->FileExists(unit)) return noSuchUnit(unit);
    // The new state holds at once, and the job path is a fixed text with no object exported for
    // it. A change still pending in later is not cancelled and will replace this state when its
    // reads are used up.
    state->active[unit] = method == "StartUnit" ? "active" : "inactive";
    return MethodReply::Success({ObjectPath{"/org/freedesktop/systemd1/job/1"}});
  }
  if (method == "LoadUnit") {
    const std::string unit = std::get<std::string>(in[0]);
    // The map of exported units is used on the loop thread alone and needs no lock. A unit without
    // a file is exported as well, and its LoadState then reads "not-found".
    lock.unlock();
    return MethodReply::Success({ExportUnit(unit)});
  }
  if (method == "GetUnitByPID") {
    // The process id asked about plays no part. The name is copied while the lock is held, because
    // a test may change it at any time.
    const std::string unit =
        state->unitOfEveryProcess.empty() ? kSessionScope : state->unitOfEveryProcess;
    lock.unlock();
    return MethodReply::Success({ExportUnit(unit)});
  }
  return MethodReply::Failure(E_NOTIMPL, method);
}

FakeServiceManager::FakeServiceManager(std::string unitDir)
    : m_state(std::make_shared<State>()), m_server(std::make_unique<Server>()) {
  m_state->unitDir = std::move(unitDir);
  m_server->state = m_state;
  // Carries an error out of the loop thread, so that the exception is thrown on the caller's
  // thread.
  std::string failure;
  m_server->loop.Run([&] {
    Server& s = *m_server;
    Status status = platform::ipc::Connection::OpenSystemBus(s.connection);
    if (status.Ok())
      status = platform::ipc::Contract::Parse(
          kSystemdManagerXml, "org.freedesktop.systemd1.Manager", s.managerContract);
    if (status.Ok())
      status = platform::ipc::Contract::Parse(kSystemdUnitXml, "org.freedesktop.systemd1.Unit",
                                              s.unitContract);
    if (status.Ok()) {
      auto server = &s;
      s.manager = std::make_unique<platform::ipc::ExportedObject>(
          s.connection, "/org/freedesktop/systemd1", s.managerContract,
          [server](const CallContext&) { return std::make_shared<ManagerObject>(server); });
      status = s.manager->Register();
    }
    // Requested last: a client that waits for the name then finds the manager object already
    // registered.
    if (status.Ok()) status = s.connection->RequestName("org.freedesktop.systemd1");
    if (!status.Ok()) failure = status.description;
  });
  if (!failure.empty()) {
    // The destructor does not run when a constructor throws, so the objects are released here, on
    // the loop thread, with the connection last because they were made on it.
    m_server->loop.Run([&] {
      m_server->units.clear();
      m_server->manager.reset();
      m_server->connection.reset();
    });
    throw std::runtime_error("fake service manager: " + failure);
  }
}

FakeServiceManager::~FakeServiceManager() {
  // Handle runs on this thread too, so no manager call is halfway through while the objects go.
  m_server->loop.Run([&] {
    m_server->units.clear();
    m_server->manager.reset();
    m_server->connection.reset();
  });
}

std::vector<std::string> FakeServiceManager::Calls() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->calls;
}

bool FakeServiceManager::IsEnabled(const std::string& unitName) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->enabled.count(unitName) != 0;
}

std::string FakeServiceManager::ActiveState(const std::string& unitName) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Does not count as a read for SetActiveStateAfterReads; only reads of the property over the bus
  // do.
  return m_state->ActiveOf(unitName);
}

void FakeServiceManager::SetActiveState(const std::string& unitName, const std::string& state) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->active[unitName] = state;
}

void FakeServiceManager::SetActiveStateAfterReads(const std::string& unitName, int reads,
                                                  const std::string& state) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Replaces a change still pending for the same unit, and its count starts anew.
  m_state->later[unitName] = {reads, state};
}

void FakeServiceManager::SetUnitOfEveryProcess(const std::string& unitName) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->unitOfEveryProcess = unitName;
}

}  // namespace tools::testbus
