#pragma once
// One D-Bus interface as its introspection XML describes it: the contract that the server
// adaptor and the client proxy both follow. The XML lives in the source tree beside the code
// that serves the interface and is compiled in (velumo_embed_dbus_contract in CMake).
//
// Immutable once parsed; share it between threads freely.

#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/Status.h"

namespace platform::ipc {

class Contract {
 public:
  // Takes the interface named interfaceName from the XML. Fails with E_INVALIDARG and the
  // parser's message when the XML is malformed or does not declare that interface.
  [[nodiscard]] static Status Parse(std::string_view xml, const std::string& interfaceName,
                                    std::shared_ptr<const Contract>& contract);
  ~Contract();

  const std::string& InterfaceName() const;
  bool HasMethod(const std::string& method) const;
  // Signatures as tuples, "(ss)"; empty when there is no such method.
  std::string InSignature(const std::string& method) const;
  std::string OutSignature(const std::string& method) const;

  struct Impl;
  const Impl& impl() const { return *m_impl; }

 private:
  explicit Contract(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::ipc
