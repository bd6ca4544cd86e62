/*
 * Carries method calls and property reads over GLib's blocking D-Bus call and turns the outcome
 * into a Status. Both public Call overloads end in the private one, which checks the method name,
 * converts the arguments to a tuple, sends it and unpacks either the reply or the error.
 * GetProperty goes through the standard Properties interface instead.
 */
#include "platform/ipc/Proxy.h"

#include "platform/ipc/Glib_linux.h"

namespace platform::ipc {

namespace {

constexpr const char* kBusAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

}  // namespace

Proxy::Proxy(std::shared_ptr<Connection> connection, std::string busName, std::string path,
             std::shared_ptr<const Contract> contract)
    : m_connection(std::move(connection)),
      m_busName(std::move(busName)),
      m_path(std::move(path)),
      m_contract(std::move(contract)) {}

Status Proxy::Call(const std::string& method, const Args& in, Args& out, int timeoutMs) const {
  return Call(method, in, nullptr, out, timeoutMs);
}

Status Proxy::Call(const std::string& method, Args&& in, Args& out, int timeoutMs) const {
  // `in` goes in twice, as the source and as the object to empty, so the private Call must not
  // read it after the swap.
  return Call(method, in, &in, out, timeoutMs);
}

Status Proxy::Call(const std::string& method, const Args& in, Args* letGo, Args& out,
                   int timeoutMs) const {
  out.clear();
  if (!m_contract->HasMethod(method))
    return Status::Failure(E_INVALIDARG, m_contract->InterfaceName() + " has no method " + method);
  Status status;
  GVariant* parameters = ToTuple(in, m_contract->InSignature(method), status);
  if (parameters == nullptr) {
    status.description = method + ": " + status.description;
    return status;
  }
  // The tuple starts floating and the send would consume it; sinking it first keeps it alive for
  // FromTuple below.
  if (letGo != nullptr) {
    // Kept (the message being sent holds it anyway) to give the arguments back.
    g_variant_ref_sink(parameters);
    // Swapping with a temporary frees the storage at once, where clear() would keep the vector's
    // capacity.
    Args().swap(*letGo);
  }
  const std::string outSignature = m_contract->OutSignature(method);
  GError* error = nullptr;
  // Given the expected reply type, GLib reports a reply of another signature as an error, so
  // FromTuple sees only the contract's shape.
  GVariant* reply = g_dbus_connection_call_sync(
      RawConnection(*m_connection), m_busName.c_str(), m_path.c_str(),
      m_contract->InterfaceName().c_str(), method.c_str(), parameters,
      G_VARIANT_TYPE(outSignature.c_str()), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
  if (reply == nullptr) {
    status = StatusFromGError(error);
    g_error_free(error);
  }
  // Runs before the failure return so that the extra reference is dropped on both outcomes.
  if (letGo != nullptr) {
    if (status.hr == CO_E_SERVER_STOPPING) *letGo = FromTuple(parameters);
    g_variant_unref(parameters);
  }
  if (reply == nullptr) {
    // The error name is compared because a server's own refusal also arrives as E_ACCESSDENIED and
    // must keep its text.
    if (status.errorName == kBusAccessDenied && !m_policyRefusalText.empty())
      status.description = m_policyRefusalText;
    return status;
  }
  out = FromTuple(reply);
  g_variant_unref(reply);
  return Status{};
}

Status Proxy::GetProperty(const std::string& name, Value& value, int timeoutMs) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      RawConnection(*m_connection), m_busName.c_str(), m_path.c_str(),
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", m_contract->InterfaceName().c_str(), name.c_str()),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
  if (reply == nullptr) {
    Status status = StatusFromGError(error);
    g_error_free(error);
    return status;
  }
  // The child comes with a reference of its own, so it is released as well as the reply.
  GVariant* boxed = g_variant_get_child_value(reply, 0);
  value = FromVariant(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return Status{};
}

}  // namespace platform::ipc
