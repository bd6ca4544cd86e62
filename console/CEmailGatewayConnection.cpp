/*
 * Makes each gateway request as a blocking call on the system bus. The public methods differ only
 * in method name, arguments and timeout; Call does the shared work of parsing the contract,
 * connecting, calling and turning a failed status into a COM error. No connection or other state
 * is kept between calls.
 */
#include "console/CEmailGatewayConnection.h"

#include "dbus/com.korrinth.Velumo.SMSEmail.h"
#include "emailgw/service/SMSEmailContract.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/ipc/CallerRights.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Proxy.h"

namespace {

void Call(const std::string& method, const platform::ipc::Args& in, platform::ipc::Args& out,
          int timeoutMs) {
  using platform::ipc::Status;
  std::shared_ptr<const platform::ipc::Contract> contract;
  // Each step runs only if the one before succeeded, so the first failure skips the rest and its
  // status reaches the single throw at the end.
  Status status =
      platform::ipc::Contract::Parse(kSMSEmailContractXml, emailgw::kSMSEmailInterface, contract);
  std::shared_ptr<platform::ipc::Connection> connection;
  if (status.Ok()) status = platform::ipc::Connection::OpenSystemBus(connection);
  if (status.Ok()) {
    platform::ipc::Proxy proxy(connection, emailgw::kEmailGatewayBusName,
                               emailgw::kSMSEmailObjectPath, contract);
    proxy.SetPolicyRefusalText(platform::ipc::UserAccessDeniedText("the e-mail gateway"));
    // Each attempt gets the full timeout, so a call given 5000 ms can take about 10000 ms when it
    // has to be repeated. A second refusal is not retried and is thrown like other failures.
    status = proxy.Call(method, in, out, timeoutMs);
    // A gateway that had decided to end took nothing and has let its name go: the call once
    // more starts a new one.
    if (status.hr == CO_E_SERVER_STOPPING) status = proxy.Call(method, in, out, timeoutMs);
  }
  if (!status.Ok()) ThrowCOMError(status.hr, status.description);
}

std::string CallForText(const std::string& method, int timeoutMs) {
  platform::ipc::Args out;
  Call(method, {}, out, timeoutMs);
  // An empty reply or a first value that is not text throws a standard C++ exception here, not a
  // COM error.
  return std::get<std::string>(out.at(0));
}

}  // namespace

void CEmailGatewayConnection::RefreshConfiguration() {
  platform::ipc::Args out;
  // The reply carries nothing the caller needs: returning means success, and failure throws.
  Call("RefreshConfiguration", {}, out, kRefreshTimeoutMs);
}

std::string CEmailGatewayConnection::TestEmailSettings(const std::string& smtpServer, int32_t port,
                                                       const std::string& username,
                                                       const std::string& password,
                                                       const std::string& fromAddress,
                                                       const std::string& toAddress) {
  platform::ipc::Args out;
  // This can block for a minute or more, so a caller on the user-interface thread would freeze its
  // window meanwhile.
  Call("TestEmailSettings", {smtpServer, port, username, password, fromAddress, toAddress}, out,
       kTestTimeoutMs);
  return std::get<std::string>(out.at(0));
}

std::string CEmailGatewayConnection::IncommingProcessorStatus() {
  return CallForText("IncommingProcessorStatus", kRefreshTimeoutMs);
}

std::string CEmailGatewayConnection::OutgoingProcessorStatus() {
  return CallForText("OutgoingProcessorStatus", kRefreshTimeoutMs);
}

std::string CEmailGatewayConnection::TestPOP3Connection() {
  return CallForText("TestPOP3Connection", kTestTimeoutMs);
}

std::string CEmailGatewayConnection::TestSMTPConnection() {
  return CallForText("TestSMTPConnection", kTestTimeoutMs);
}
