/*
 * Wraps one GDBus connection to the system bus and turns the bus daemon's replies into Status
 * values. OpenSystemBus makes the connection; the name and uid queries then go through
 * Impl::CallBus, which blocks until the daemon answers. Notices of closing and of vanished names
 * travel as a heap-held shared_ptr to a Callback, which RunCallback runs at most once and
 * DeleteCallback frees. The closed handler can be replaced from another thread while the signal
 * fires, so a mutex guards it.
 */
#include "platform/ipc/Connection.h"

#include <mutex>

#include "platform/ipc/Glib_linux.h"

namespace platform::ipc {

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Without this flag the bus would queue the request behind the present owner, and the name could
// fall to this connection later, after RequestName had reported failure.
constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// A callback of ours that must run once on the context of the thread that set it up.
struct Callback {
  std::function<void()> function;
  // An owned reference, set for the closed handler only. It stays null for name watches, which
  // GLib itself dispatches on the right context.
  GMainContext* context = nullptr;
  // A watch lives on after its first report, so a name that returns and vanishes again would
  // otherwise run the function twice.
  bool done = false;
  ~Callback() {
    if (context != nullptr) g_main_context_unref(context);
  }
};

}  // namespace

struct Connection::Impl {
  GDBusConnection* connection = nullptr;
  std::string uniqueName;
  gulong closedSignal = 0;
  std::mutex closedMutex;
  std::shared_ptr<Callback> onClosed;

  // On failure *reply is null and there is nothing to release; on success the caller owns it and
  // must unref it. The floating parameters are consumed by the call. A reply of another type than
  // replyType counts as an error, so callers can unpack it without checking. The timeout of -1 is
  // GLib's default.
  Status CallBus(const char* method, GVariant* parameters, const char* replyType,
                 GVariant** reply) {
    GError* error = nullptr;
    *reply = g_dbus_connection_call_sync(connection, kBus, kBusPath, kBus, method, parameters,
                                         G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1,
                                         nullptr, &error);
    Status status = StatusFromGError(error);
    if (error != nullptr) g_error_free(error);
    return status;
  }
};

// The pointer is borrowed: it holds only as long as the Connection does.
GDBusConnection* RawConnection(Connection& connection) { return connection.impl().connection; }

Connection::Connection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Connection::~Connection() {
  // Disconnected before Close, because OnClosed gets a bare pointer to Impl, which is about to be
  // destroyed. The destructor's own closing therefore does not start the closed handler.
  if (m_impl->closedSignal != 0)
    g_signal_handler_disconnect(m_impl->connection, m_impl->closedSignal);
  Close();
  g_object_unref(m_impl->connection);
}

Status Connection::OpenSystemBus(std::shared_ptr<Connection>& connection) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  GDBusConnection* raw = nullptr;
  if (address != nullptr) {
    // The message bus flag makes GDBus say Hello to the daemon, which is what gives the connection
    // the unique name read below.
    raw = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  // Reached both when no address was found and when connecting failed; the address is named only
  // in the second case, so it is freed after the text is built.
  if (raw == nullptr) {
    Status status = Status::Failure(
        RPC_E_DISCONNECTED, std::string("Could not connect to the system bus") +
                                (address ? std::string(" at ") + address : std::string()) + ": " +
                                (error ? error->message : "unknown failure"));
    g_free(address);
    if (error != nullptr) g_error_free(error);
    return status;
  }
  g_free(address);
  // Losing the bus must reach the closed handler, not end the process.
  g_dbus_connection_set_exit_on_close(raw, FALSE);
  auto impl = std::make_unique<Impl>();
  impl->connection = raw;
  impl->uniqueName = g_dbus_connection_get_unique_name(raw);
  // The constructor is private, so make_shared could not call it.
  connection.reset(new Connection(std::move(impl)));
  return Status{};
}

const std::string& Connection::UniqueName() const { return m_impl->uniqueName; }

bool Connection::IsClosed() const { return g_dbus_connection_is_closed(m_impl->connection); }

void Connection::Close() {
  // Makes a second Close, such as the destructor's after an explicit one, do nothing.
  if (g_dbus_connection_is_closed(m_impl->connection)) return;
  // Closing does not write what is queued: the replies just given would be lost.
  g_dbus_connection_flush_sync(m_impl->connection, nullptr, nullptr);
  g_dbus_connection_close_sync(m_impl->connection, nullptr, nullptr);
}

Status Connection::RequestName(const std::string& name) {
  GVariant* reply = nullptr;
  Status status = m_impl->CallBus("RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue),
                                  "(u)", &reply);
  if (!status.Ok()) return status;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // Asking again for a name already held is a success. With queueing off, a name held by another
  // connection gives 3, which falls through to the failure below.
  if (result == kPrimaryOwner || result == kAlreadyOwner) return Status{};
  return Status::Failure(HRESULT_FROM_WIN32(kErrorAlreadyExists),
                         "The bus name " + name + " is owned by another program");
}

Status Connection::ReleaseName(const std::string& name) {
  GVariant* reply = nullptr;
  Status status = m_impl->CallBus("ReleaseName", g_variant_new("(s)", name.c_str()), "(u)", &reply);
  // The code in the reply is not looked at: Ok means that the bus answered, even if this
  // connection did not own the name.
  if (reply != nullptr) g_variant_unref(reply);
  return status;
}

Status Connection::NameHasOwner(const std::string& name, bool& hasOwner) {
  GVariant* reply = nullptr;
  Status status =
      m_impl->CallBus("NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)", &reply);
  if (!status.Ok()) return status;
  // GVariant writes a gboolean, which is an int, so it cannot write into the caller's bool
  // directly. On failure hasOwner keeps its old value.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  hasOwner = owned;
  return Status{};
}

Status Connection::GetConnectionUnixUser(const std::string& busName, uint32_t& uid) {
  GVariant* reply = nullptr;
  Status status = m_impl->CallBus("GetConnectionUnixUser", g_variant_new("(s)", busName.c_str()),
                                  "(u)", &reply);
  if (!status.Ok()) return status;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return Status{};
}

namespace {

gboolean RunCallback(gpointer data) {
  // GLib passes a single pointer, so the shared_ptr itself sits on the heap; DeleteCallback
  // destroys that box, and the Callback goes with its last owner.
  auto* callback = static_cast<std::shared_ptr<Callback>*>(data);
  if (!(*callback)->done) {
    (*callback)->done = true;
    (*callback)->function();
  }
  return G_SOURCE_REMOVE;
}

void DeleteCallback(gpointer data) { delete static_cast<std::shared_ptr<Callback>*>(data); }

void OnClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* impl = static_cast<Connection::Impl*>(data);
  std::shared_ptr<Callback> callback;
  {
    // Only the copy is made under the lock. The copy keeps the Callback alive if SetClosedHandler
    // replaces it now, and the handler runs without the mutex held.
    std::lock_guard<std::mutex> lock(impl->closedMutex);
    callback = impl->onClosed;
  }
  if (callback)
    g_main_context_invoke_full(callback->context, G_PRIORITY_DEFAULT, RunCallback,
                               new std::shared_ptr<Callback>(callback), DeleteCallback);
}

// GDBus also reports a name as vanished when this connection itself closes, so onVanished may mean
// that the bus was lost.
void OnNameVanished(GDBusConnection*, const gchar*, gpointer data) { RunCallback(data); }

}  // namespace

void Connection::SetClosedHandler(std::function<void()> onClosed) {
  auto callback = std::make_shared<Callback>();
  callback->function = std::move(onClosed);
  callback->context = g_main_context_ref_thread_default();
  {
    std::lock_guard<std::mutex> lock(m_impl->closedMutex);
    // An empty function clears the handler; the signal stays connected and OnClosed then finds
    // nothing to run.
    m_impl->onClosed = callback->function ? callback : nullptr;
  }
  // Connected once; later calls only swap the Callback that OnClosed picks up.
  if (m_impl->closedSignal == 0)
    m_impl->closedSignal =
        g_signal_connect(m_impl->connection, "closed", G_CALLBACK(OnClosed), m_impl.get());
}

unsigned Connection::WatchNameVanished(const std::string& name, std::function<void()> onVanished) {
  auto callback = std::make_shared<Callback>();
  callback->function = std::move(onVanished);
  // The watch itself calls back on the caller's thread-default context.
  return g_bus_watch_name_on_connection(m_impl->connection, name.c_str(),
                                        G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr, OnNameVanished,
                                        new std::shared_ptr<Callback>(callback), DeleteCallback);
}

void Connection::CancelWatch(unsigned watchId) {
  if (watchId != 0) g_bus_unwatch_name(watchId);
}

}  // namespace platform::ipc
