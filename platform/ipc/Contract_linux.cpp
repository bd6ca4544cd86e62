/*
 * Parses introspection XML with GDBus and answers questions about one interface in it. Parse keeps
 * the parsed tree and a pointer to the interface inside it, and builds GDBus's lookup cache, which
 * the method queries then use. The destructor undoes this in reverse.
 */
#include "platform/ipc/Contract.h"

#include "platform/ipc/Glib_linux.h"

namespace platform::ipc {
namespace {

// Joins the argument types in order: two strings give "(ss)", and no arguments, or a null list,
// give "()". That differs from the empty string returned for an unknown method.
std::string TupleSignature(GDBusArgInfo** args) {
  std::string signature = "(";
  for (GDBusArgInfo** arg = args; arg != nullptr && *arg != nullptr; ++arg)
    signature += (*arg)->signature;
  return signature + ")";
}

}  // namespace

Contract::Impl::~Impl() {
  // The cache goes first, since info belongs to node and dies with it.
  if (info != nullptr) g_dbus_interface_info_cache_release(info);
  if (node != nullptr) g_dbus_node_info_unref(node);
}

Contract::Contract(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Contract::~Contract() = default;

Status Contract::Parse(std::string_view xml, const std::string& interfaceName,
                       std::shared_ptr<const Contract>& contract) {
  GError* error = nullptr;
  // A string_view need not end in a zero byte, which the parser requires.
  std::string text(xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text.c_str(), &error);
  if (node == nullptr) {
    Status status = Status::Failure(
        E_INVALIDARG, std::string("introspection XML of ") + interfaceName + ": " + error->message);
    g_error_free(error);
    return status;
  }
  // A borrowed pointer into node, so the node must live as long as the Contract.
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, interfaceName.c_str());
  if (info == nullptr) {
    g_dbus_node_info_unref(node);
    return Status::Failure(E_INVALIDARG,
                           "the introspection XML declares no interface " + interfaceName);
  }
  auto impl = std::make_unique<Impl>();
  impl->node = node;
  impl->info = info;
  impl->name = interfaceName;
  g_dbus_interface_info_cache_build(info);
  contract.reset(new Contract(std::move(impl)));
  return Status{};
}

const std::string& Contract::InterfaceName() const { return m_impl->name; }

bool Contract::HasMethod(const std::string& method) const {
  return g_dbus_interface_info_lookup_method(m_impl->info, method.c_str()) != nullptr;
}

std::string Contract::InSignature(const std::string& method) const {
  GDBusMethodInfo* info = g_dbus_interface_info_lookup_method(m_impl->info, method.c_str());
  return info ? TupleSignature(info->in_args) : std::string();
}

std::string Contract::OutSignature(const std::string& method) const {
  GDBusMethodInfo* info = g_dbus_interface_info_lookup_method(m_impl->info, method.c_str());
  return info ? TupleSignature(info->out_args) : std::string();
}

}  // namespace platform::ipc
