/*
 * Serves one contract at one bus path and routes each call to the object belonging to its sender.
 * OnMethodCall and OnGetProperty ask ClientFor for the sender's record, which it creates on first
 * contact by learning the uid, running the factory and watching the bus name; ClientGone removes
 * the record when that name vanishes. Results are converted to the contract's types, and failures
 * become D-Bus errors. At the end of the program, HoldCalls stops calls from reaching the objects,
 * RefuseHeldCalls answers those that waited, and Unregister takes the path down and drops the
 * records.
 */
#include "platform/ipc/ExportedObject.h"

#include <exception>
#include <map>
#include <optional>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/ipc/Glib_linux.h"

namespace platform::ipc {

Status ServedObject::GetProperty(const CallContext&, const std::string& name, Value&) {
  return Status::Failure(E_NOTIMPL, "Property " + name + " is not served");
}

struct ExportedObject::Impl {
  std::shared_ptr<Connection> connection;
  std::string path;
  std::shared_ptr<const Contract> contract;
  Factory factory;
  ClientHooks hooks;
  // GDBus's id of the registration; 0 means that nothing is registered.
  guint registration = 0;

  struct Client {
    CallContext context;
    std::shared_ptr<ServedObject> object;
    unsigned watch = 0;
  };
  // Keyed by unique bus name. ClientFor returns pointers into the map, which stay valid when other
  // clients are added but not once their own entry is erased.
  std::map<std::string, Client> clients;

  // Set once the program is ending: the answer of every call from then on.
  std::optional<Status> refusal;
  // With refusal unset, calls are served. With it set, they wait while this is true and are
  // refused at once when it is false.
  bool holding = false;  // calls wait in `held` until RefuseHeldCalls
  // Each invocation here is still owed one answer, which also frees it. The list is filled only
  // after refusal is set.
  std::vector<GDBusMethodInvocation*> held;
  std::function<void()> onHeld;

  // The caller's record, made at its first call: its uid from the bus and its object.
  Client* ClientFor(const char* sender, Status& status);
  void ClientGone(const std::string& sender);
  void ReleaseAll();
};

namespace {

std::string ValidUtf8(const std::string& text) {
  // D-Bus strings must be valid UTF-8, while an error text may carry arbitrary bytes; bad ones are
  // replaced so that the message can still be sent.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

void ReturnFailure(GDBusMethodInvocation* invocation, HRESULT hr, const std::string& text,
                   const std::string& errorName = {}) {
  const std::string name = errorName.empty() ? ErrorNameFromHResult(hr) : errorName;
  g_dbus_method_invocation_return_dbus_error(invocation, name.c_str(), ValidUtf8(text).c_str());
}

// A property read fails with a GError, which GDBus sends under the error name registered for
// its domain and code (an unregistered one as "org.gtk.GDBus.UnmappedGError...", which read as
// E_FAIL): each HRESULT is registered under its own name as it is first used.
void SetPropertyFailure(GError** error, HRESULT hr, const std::string& text) {
  // The domain must be the same for each failure, since GDBus finds the error name by domain and
  // code. Registering a code again changes nothing, so that result is ignored.
  static const GQuark domain = g_quark_from_static_string("velumo-hresult");
  (void)g_dbus_error_register_error(domain, hr, ErrorNameFromHResult(hr).c_str());
  g_set_error_literal(error, domain, hr, ValidUtf8(text).c_str());
}

// The last guard: a failure that escaped the object's own catch ladder.
MethodReply InvokeGuarded(ServedObject& object, const CallContext& caller,
                          const std::string& method, const Args& in) {
  // ComError has its own clause so that its HRESULT and description reach the caller unchanged.
  // Another standard exception is reduced to E_FAIL with the method in front: "disk full" thrown
  // in Send becomes "Send: disk full".
  try {
    return object.Invoke(caller, method, in);
  } catch (const com::ComError& e) {
    return MethodReply::Failure(e.Error(), e.Description());
  } catch (const std::exception& e) {
    return MethodReply::Failure(E_FAIL, method + ": " + e.what());
  } catch (...) {
    return MethodReply::Failure(E_UNEXPECTED, method + ": unrecognised failure");
  }
}

void OnMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                  gpointer data) {
  auto* impl = static_cast<ExportedObject::Impl*>(data);
  // Checked before ClientFor, so a caller that first appears while the program is ending gets no
  // object and is not counted.
  if (impl->refusal) {
    if (!impl->holding)
      return ReturnFailure(invocation, impl->refusal->hr, impl->refusal->description);
    impl->held.push_back(invocation);  // answered by RefuseHeldCalls
    if (impl->onHeld) impl->onHeld();
    return;
  }
  Status status;
  ExportedObject::Impl::Client* client = impl->ClientFor(sender, status);
  if (client == nullptr) return ReturnFailure(invocation, status.hr, status.description);
  // Hold the object: a reply may be the client's last act, and its record may go meanwhile.
  std::shared_ptr<ServedObject> object = client->object;
  // Copied, because a reference into the record would dangle if the record were erased during the
  // call.
  CallContext caller = client->context;
  MethodReply reply = InvokeGuarded(*object, caller, method, FromTuple(parameters));
  // An error name alone makes the reply a failure, even beside a successful HRESULT.
  if (FAILED(reply.hr) || !reply.errorName.empty())
    return ReturnFailure(invocation, reply.hr, reply.description, reply.errorName);
  // The status is Ok at this point and is used again here for the reason why the values do not
  // fit.
  GVariant* out = ToTuple(reply.out, impl->contract->OutSignature(method), status);
  if (out == nullptr)
    return ReturnFailure(invocation, E_UNEXPECTED,
                         std::string("The reply of ") + method +
                             " does not fit the contract: " + status.description);
  g_dbus_method_invocation_return_value(invocation, out);
}

GVariant* OnGetProperty(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* name, GError** error, gpointer data) {
  auto* impl = static_cast<ExportedObject::Impl*>(data);
  // A refusal becomes the starting status, so ClientFor is skipped and the read fails below.
  // Otherwise a property read can be a client's first contact and creates its object just as a
  // method call does.
  Status status = impl->refusal.value_or(Status{});
  ExportedObject::Impl::Client* client = status.Ok() ? impl->ClientFor(sender, status) : nullptr;
  Value value;
  if (client != nullptr) {
    std::shared_ptr<ServedObject> object = client->object;
    status = object->GetProperty(client->context, name, value);
  }
  GVariant* result = nullptr;
  if (status.Ok()) {
    // GDBus checks the name against the interface before it calls this function, so the lookup
    // finds the property.
    GDBusPropertyInfo* info =
        g_dbus_interface_info_lookup_property(impl->contract->impl().info, name);
    std::string reason;
    GVariantType* type = g_variant_type_new(info->signature);
    result = ToVariant(value, type, reason);
    g_variant_type_free(type);
    if (result == nullptr)
      status = Status::Failure(
          E_UNEXPECTED, std::string("Property ") + name + " does not fit the contract: " + reason);
  }
  // GDBus needs either a value or a set error from this function; every path without a result ends
  // here.
  if (result == nullptr) SetPropertyFailure(error, status.hr, status.description);
  return result;
}

const GDBusInterfaceVTable kVTable = {OnMethodCall, OnGetProperty, nullptr, {}};

}  // namespace

// Returns the sender's record, or null with the reason in status. A missing sender becomes an
// empty name, which the bus cannot identify, so it is refused.
ExportedObject::Impl::Client* ExportedObject::Impl::ClientFor(const char* sender, Status& status) {
  const std::string name = sender ? sender : "";
  auto found = clients.find(name);
  if (found != clients.end()) return &found->second;

  // Built outside the map and stored only once the object exists: a failed attempt leaves no
  // record, calls no hook, and the client's next call tries again.
  Client client;
  client.context.sender = name;
  status = connection->GetConnectionUnixUser(name, client.context.uid);
  if (!status.Ok()) {
    // Nobody gets served whom the bus cannot vouch for.
    status = Status::Failure(E_ACCESSDENIED,
                             "Could not identify the caller " + name + ": " + status.description);
    return nullptr;
  }
  try {
    client.object = factory(client.context);
  } catch (const com::ComError& e) {
    status = Status::Failure(e.Error(), e.Description());
  } catch (const std::exception& e) {
    status = Status::Failure(E_FAIL, e.what());
  }
  // Covers two cases: the factory threw, and status already holds the reason, or it returned null
  // without one, which is reported as E_OUTOFMEMORY.
  if (!client.object) {
    if (status.Ok()) status = Status::Failure(E_OUTOFMEMORY, "Could not create the object");
    return nullptr;
  }
  Client& stored = clients.emplace(name, std::move(client)).first->second;
  if (hooks.added) hooks.added();
  // After the record exists: the watch may report at once that the client has gone already.
  stored.watch = connection->WatchNameVanished(name, [this, name] { ClientGone(name); });
  return &stored;
}

void ExportedObject::Impl::ClientGone(const std::string& sender) {
  auto found = clients.find(sender);
  // A client that has already been removed is ignored, so the gone hook runs once for each record.
  if (found == clients.end()) return;
  connection->CancelWatch(found->second.watch);
  // Moved out so that the record is erased before the object's destructor runs. With one client
  // left, ClientCount already gives 0 in that destructor and in the gone hook.
  std::shared_ptr<ServedObject> object = std::move(found->second.object);
  clients.erase(found);
  object.reset();  // the client's object ends before the program learns it is gone
  if (hooks.gone) hooks.gone();
}

void ExportedObject::Impl::ReleaseAll() {
  // The watches hold a bare pointer to this Impl, so they are cancelled before the records with
  // their ids are dropped.
  for (auto& entry : clients) connection->CancelWatch(entry.second.watch);
  clients.clear();
}

ExportedObject::ExportedObject(std::shared_ptr<Connection> connection, std::string path,
                               std::shared_ptr<const Contract> contract, Factory factory,
                               ClientHooks hooks)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->connection = std::move(connection);
  m_impl->path = std::move(path);
  m_impl->contract = std::move(contract);
  m_impl->factory = std::move(factory);
  m_impl->hooks = std::move(hooks);
}

// GDBus and the name watches hold bare pointers to Impl, so both must be undone before m_impl is
// destroyed.
ExportedObject::~ExportedObject() { Unregister(); }

Status ExportedObject::Register() {
  // Registering twice is harmless: the first registration stays and the second call reports
  // success.
  if (m_impl->registration != 0) return Status{};
  GError* error = nullptr;
  m_impl->registration = g_dbus_connection_register_object(
      RawConnection(*m_impl->connection), m_impl->path.c_str(), m_impl->contract->impl().info,
      &kVTable, m_impl.get(), nullptr, &error);
  if (m_impl->registration == 0) {
    Status status = StatusFromGError(error);
    status.description = "Could not serve " + m_impl->contract->InterfaceName() + " at " +
                         m_impl->path + ": " + status.description;
    g_error_free(error);
    return status;
  }
  return Status{};
}

// The order matters: waiting callers are answered first, then the path is taken down so that no
// new call can create a client, and only then are the objects released. A second run finds nothing
// left to do.
void ExportedObject::Unregister() {
  RefuseHeldCalls();
  if (m_impl->registration != 0) {
    g_dbus_connection_unregister_object(RawConnection(*m_impl->connection), m_impl->registration);
    m_impl->registration = 0;
  }
  m_impl->ReleaseAll();
}

// Counts bus connections, not processes: a program that calls over two connections counts as two
// clients.
size_t ExportedObject::ClientCount() const { return m_impl->clients.size(); }

// Objects that already exist are kept; they just receive no more calls. They go when their client
// does or at Unregister.
void ExportedObject::HoldCalls(Status refusal, std::function<void()> onHeld) {
  m_impl->refusal = std::move(refusal);
  m_impl->holding = true;
  m_impl->onHeld = std::move(onHeld);
}

void ExportedObject::RefuseHeldCalls() {
  // Only the holding ends. The refusal stays set, so later calls are refused at once instead of
  // being served again.
  m_impl->holding = false;
  m_impl->onHeld = nullptr;
  std::vector<GDBusMethodInvocation*> held;
  // Emptying the member list first ensures that no invocation is answered twice, since answering
  // one gives it up.
  held.swap(m_impl->held);
  // The refusal is read only if something was held, which means that HoldCalls has set it. When
  // Unregister comes without HoldCalls, the list is empty and the unset refusal is not touched.
  for (GDBusMethodInvocation* invocation : held)
    ReturnFailure(invocation, m_impl->refusal->hr, m_impl->refusal->description);
}

size_t ExportedObject::HeldCallCount() const { return m_impl->held.size(); }

}  // namespace platform::ipc
