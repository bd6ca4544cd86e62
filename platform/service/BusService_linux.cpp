/*
 * Answers questions about a service by asking the bus daemon about its name. Each query or start
 * first makes sure of a connection through Open, then goes through Impl::Call, which builds a
 * proxy and turns a failed status into a Win32 result. The connection is kept between calls and
 * replaced once it has closed. IsInstalled builds on Query and asks for the list of activatable
 * names only when nobody owns the name.
 */
#include "platform/service/BusService.h"

#include <algorithm>

#include "dbus/org.freedesktop.DBus.h"
#include "platform/ipc/Proxy.h"

namespace platform::service {
namespace {

using platform::ipc::Args;
using platform::ipc::List;
using platform::ipc::Status;

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// The one mapping of the bus's refusals to Win32 codes.
Result FromStatus(const Status& status, const std::string& what) {
  const std::string& name = status.errorName;
  DWORD code = ERROR_GEN_FAILURE;
  // A lost connection counts as an unreachable bus only when no error name came with it; a named
  // error is an answer from the other side and is judged by the tests below.
  if (status.hr == RPC_E_DISCONNECTED && name.empty())
    code = kErrorServiceManagerUnavailable;
  else if (name == "org.freedesktop.DBus.Error.ServiceUnknown")
    code = ERROR_SERVICE_DOES_NOT_EXIST;
  else if (status.hr == E_ACCESSDENIED)
    code = ERROR_ACCESS_DENIED;
  else if (status.hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT))
    code = ERROR_TIMEOUT;
  // Puts the error name before its description, so a failed start reads "Could not start <name>:
  // org.freedesktop.DBus.Error.Spawn...: <reason>".
  std::string text = name.empty() ? status.description : name + ": " + status.description;
  return Result{code, what + ": " + text};
}

}  // namespace

struct BusService::Impl {
  std::shared_ptr<ipc::Connection> connection;
  int timeoutMs = -1;
  std::shared_ptr<const ipc::Contract> contract;

  Result Call(const std::string& method, const Args& in, Args& out, const std::string& what) {
    // Made anew for each call, so it uses the current connection even after Open has replaced a
    // closed one.
    ipc::Proxy proxy(connection, kBus, kBusPath, contract);
    Status status = proxy.Call(method, in, out, timeoutMs);
    if (!status.Ok()) return FromStatus(status, what);
    return Result{};
  }
};

BusService::BusService(std::string busName)
    : m_busName(std::move(busName)), m_impl(std::make_unique<Impl>()) {
  // The contract is compiled in; a parse failure is a build fault, seen by every test.
  (void)ipc::Contract::Parse(kBusDaemonXml, kBus, m_impl->contract);
}

BusService::~BusService() = default;

void BusService::SetCallTimeout(int milliseconds) { m_impl->timeoutMs = milliseconds; }

Result BusService::Open() {
  if (m_impl->connection && !m_impl->connection->IsClosed()) return Result{};
  Status status = ipc::Connection::OpenSystemBus(m_impl->connection);
  if (!status.Ok()) {
    // Drops whatever is left of a closed connection, so the next call tries to connect again.
    m_impl->connection.reset();
    return Result{kErrorServiceManagerUnavailable,
                  "The system bus cannot be reached: " + status.description};
  }
  return Result{};
}

Result BusService::Query(ServiceState& state) {
  // Set before anything can fail, so the caller holds Stopped and not an old value when an error
  // comes back.
  state = ServiceState::Stopped;
  if (Result opened = Open(); !opened.Ok()) return opened;
  Args out;
  Result result =
      m_impl->Call("NameHasOwner", {m_busName}, out, "Could not query the bus name " + m_busName);
  if (!result.Ok()) return result;
  if (std::get<bool>(out.at(0))) state = ServiceState::Running;
  return Result{};
}

Result BusService::IsInstalled(bool& installed) {
  installed = false;
  ServiceState state = ServiceState::Stopped;
  if (Result r = Query(state); !r.Ok()) return r;
  // A program started by hand owns its name without any activation file, and the list below need
  // not contain it. Ownership is therefore enough.
  if (state == ServiceState::Running) {
    installed = true;
    return Result{};
  }
  Args out;
  Result result =
      m_impl->Call("ListActivatableNames", {}, out, "Could not list the bus's activatable names");
  if (!result.Ok()) return result;
  const List& names = std::get<List>(out.at(0));
  installed = std::any_of(names.begin(), names.end(), [&](const ipc::Value& name) {
    const std::string* text = std::get_if<std::string>(&name);
    return text != nullptr && *text == m_busName;
  });
  return Result{};
}

Result BusService::Start() {
  if (Result opened = Open(); !opened.Ok()) return opened;
  Args out;
  // The second argument is the flags field of the bus method; it must be a 32-bit unsigned value
  // to match the signature. The reply code in `out` is not looked at, so starting a name that
  // already has an owner succeeds too.
  return m_impl->Call("StartServiceByName", {m_busName, uint32_t{0}}, out,
                      "Could not start " + m_busName);
}

}  // namespace platform::service
