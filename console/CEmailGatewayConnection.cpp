#include "console/CEmailGatewayConnection.h"

#include "foundation/errors/ErrorReporting.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Proxy.h"

namespace {

// The two members of the gateway's interface that the console calls.
constexpr const char* kContractXml = R"(<node>
  <interface name="com.korrinth.Velumo.SMSEmail">
    <method name="RefreshConfiguration"/>
    <method name="TestEmailSettings">
      <arg name="SmtpServer" type="s" direction="in"/>
      <arg name="SmtpPort" type="i" direction="in"/>
      <arg name="Username" type="s" direction="in"/>
      <arg name="Password" type="s" direction="in"/>
      <arg name="FromAddress" type="s" direction="in"/>
      <arg name="ToAddress" type="s" direction="in"/>
      <arg name="Result" type="s" direction="out"/>
    </method>
  </interface>
</node>)";

void Call(const std::string& method, const platform::ipc::Args& in, platform::ipc::Args& out,
          int timeoutMs) {
  using platform::ipc::Status;
  std::shared_ptr<const platform::ipc::Contract> contract;
  Status status = platform::ipc::Contract::Parse(kContractXml, "com.korrinth.Velumo.SMSEmail", contract);
  std::shared_ptr<platform::ipc::Connection> connection;
  if (status.Ok()) status = platform::ipc::Connection::OpenSystemBus(connection);
  if (status.Ok()) {
    platform::ipc::Proxy proxy(connection, "com.korrinth.Velumo.EmailGateway",
                               "/com/korrinth/Velumo/SMSEmail", contract);
    status = proxy.Call(method, in, out, timeoutMs);
  }
  if (!status.Ok()) ThrowCOMError(status.hr, status.description);
}

}  // namespace

void CEmailGatewayConnection::RefreshConfiguration() {
  platform::ipc::Args out;
  Call("RefreshConfiguration", {}, out, kRefreshTimeoutMs);
}

std::string CEmailGatewayConnection::TestEmailSettings(const std::string& smtpServer, int32_t port,
                                                       const std::string& username,
                                                       const std::string& password,
                                                       const std::string& fromAddress,
                                                       const std::string& toAddress) {
  platform::ipc::Args out;
  Call("TestEmailSettings", {smtpServer, port, username, password, fromAddress, toAddress}, out,
       kTestTimeoutMs);
  return std::get<std::string>(out.at(0));
}
