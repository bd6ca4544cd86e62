#pragma once
// The client side of one interface of one object: calls its methods and reads its properties
// synchronously, checking arguments and replies against the contract. A typed proxy of an
// interface wraps this in the interface's own methods.
//
// Thread rules: any thread; no message loop needed. The proxy shares its Connection; the
// server keeps this client's object until the connection closes.
//
// Failures: the server's HRESULT and description as sent; bus failures mapped by
// HResultFromErrorName (no server: CO_E_SERVER_EXEC_FAILURE, server gone during the call:
// RPC_E_DISCONNECTED, time-out: HRESULT_FROM_WIN32(ERROR_TIMEOUT)); a call that does not fit
// the contract: E_INVALIDARG before anything is sent.

#include <memory>
#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Status.h"
#include "platform/ipc/Value.h"

namespace platform::ipc {

class Proxy {
 public:
  // The bus's own default (25 s).
  static constexpr int kDefaultTimeout = -1;

  Proxy(std::shared_ptr<Connection> connection, std::string busName, std::string path,
        std::shared_ptr<const Contract> contract);

  [[nodiscard]] Status Call(const std::string& method, const Args& in, Args& out,
                            int timeoutMs = kDefaultTimeout) const;
  // The same, the arguments let go once they are converted for the bus: a large value is not
  // held once more while the call is sent and answered. A server that was ending took nothing
  // (CO_E_SERVER_STOPPING): the arguments are given back, to be posted to the next one.
  [[nodiscard]] Status Call(const std::string& method, Args&& in, Args& out,
                            int timeoutMs = kDefaultTimeout) const;
  [[nodiscard]] Status GetProperty(const std::string& name, Value& value,
                                   int timeoutMs = kDefaultTimeout) const;

  const std::shared_ptr<Connection>& GetConnection() const { return m_connection; }

  // The description of a call that the bus's policy refused (the bus's own
  // org.freedesktop.DBus.Error.AccessDenied, E_ACCESSDENIED), in place of the bus's text, which
  // names rules rather than what the user can do. Empty (the default): the bus's text.
  void SetPolicyRefusalText(std::string text) { m_policyRefusalText = std::move(text); }

 private:
  // `in` converted; `letGo` (null, or `in` itself) emptied before the call is sent and given
  // back when the server was ending.
  Status Call(const std::string& method, const Args& in, Args* letGo, Args& out,
              int timeoutMs) const;

  std::shared_ptr<Connection> m_connection;
  std::string m_busName;
  std::string m_path;
  std::shared_ptr<const Contract> m_contract;
  std::string m_policyRefusalText;
};

}  // namespace platform::ipc
