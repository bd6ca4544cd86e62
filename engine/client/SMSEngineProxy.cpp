/*
 * Turns typed calls into calls on the bus and their answers back into typed values. Each method
 * packs its arguments in the contract's order, passes them through Call and unpacks the answer by
 * position. The contract is parsed once, in the constructor; if that fails there is no bus proxy,
 * and every later call returns the parse error. A failed call returns before any out value is
 * written.
 */
#include "engine/client/SMSEngineProxy.h"

#include "engine/client/SMSEngineContract.h"
#include "platform/ipc/CallerRights.h"

using platform::ipc::Args;

namespace engine {

namespace {

// Both helpers check the position and the type: an answer that is too short or holds another type
// throws instead of yielding a made-up value.
int32_t IntAt(const Args& out, size_t i) { return std::get<int32_t>(out.at(i)); }
std::string StrAt(const Args& out, size_t i) { return std::get<std::string>(out.at(i)); }

}  // namespace

// A failure to open the bus leaves proxy as it was. After a contract failure proxy does hold an
// object, though one whose calls all fail, so go by the returned status and not by the pointer.
SMSEngineProxy::Status SMSEngineProxy::Open(std::unique_ptr<SMSEngineProxy>& proxy) {
  std::shared_ptr<platform::ipc::Connection> connection;
  Status status = platform::ipc::Connection::OpenSystemBus(connection);
  if (!status.Ok()) return status;
  proxy = std::make_unique<SMSEngineProxy>(std::move(connection));
  return proxy->m_contractStatus;
}

SMSEngineProxy::SMSEngineProxy(std::shared_ptr<platform::ipc::Connection> connection) {
  std::shared_ptr<const platform::ipc::Contract> contract;
  m_contractStatus =
      platform::ipc::Contract::Parse(SMSEngineContractXml(), kSMSEngineInterface, contract);
  // The bus proxy exists only with a parsed contract. Call relies on this: an empty m_proxy means
  // that m_contractStatus holds the reason.
  if (m_contractStatus.Ok()) {
    m_proxy = std::make_unique<platform::ipc::Proxy>(std::move(connection), kServerBusName,
                                                     kSMSEngineObjectPath, std::move(contract));
    m_proxy->SetPolicyRefusalText(platform::ipc::UserAccessDeniedText("the SMS server"));
  }
}

SMSEngineProxy::Status SMSEngineProxy::Call(const std::string& method, Args&& in, Args& out) {
  if (!m_proxy) return m_contractStatus;
  return m_proxy->Call(method, std::move(in), out, m_timeoutMs);
}

// Declares out and status in the calling method, so it can stand only once in a method, and no
// parameter there may bear either name; hence the out parameters called value. The early return
// keeps the lines after it for successful calls. The last statement has no semicolon, as the use
// supplies it.
#define VELUMO_CALL(method, in)          \
  Args out;                              \
  Status status = Call(method, in, out); \
  if (!status.Ok()) return status

SMSEngineProxy::Status SMSEngineProxy::Start() {
  VELUMO_CALL("Start", {});
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::Stop() {
  VELUMO_CALL("Stop", {});
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetStatus(EnumEngineStatus& value) {
  VELUMO_CALL("GetStatus", {});
  // The cast checks no range: a number that the enum does not name reaches the caller as it came.
  value = static_cast<EnumEngineStatus>(IntAt(out, 0));
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetErrorMessage(std::string& text) {
  VELUMO_CALL("GetErrorMessage", {});
  text = StrAt(out, 0);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetHandsetStatus(int32_t handset, EnumHandsetStatus& value) {
  VELUMO_CALL("GetHandsetStatus", {handset});
  value = static_cast<EnumHandsetStatus>(IntAt(out, 0));
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetHandsetErrorMessage(int32_t handset, std::string& text) {
  VELUMO_CALL("GetHandsetErrorMessage", {handset});
  text = StrAt(out, 0);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::SendMessage(const std::string& phoneNumber,
                                                   std::string&& message, int32_t messageType,
                                                   int32_t handset, int32_t& id) {
  // Not a braced list, which would copy the message twice (into the list, then the vector).
  Args in;
  // The order is fixed by the contract: number, message, type, handset. The message must stay at
  // index 1, where it is fetched back below.
  in.reserve(4);
  in.emplace_back(phoneNumber);
  in.emplace_back(std::move(message));
  in.emplace_back(messageType);
  in.emplace_back(handset);
  Args out;
  const Status status = Call("SendMessage", std::move(in), out);
  // Call takes the arguments by rvalue reference, so they may have been emptied by the time it
  // returns. Only a list that still has its 4 entries can give the text back. After any other
  // failure the caller's moved string stays moved from.
  if (status.hr == CO_E_SERVER_STOPPING && in.size() == 4)
    message = std::get<std::string>(std::move(in[1]));
  if (!status.Ok()) return status;
  id = IntAt(out, 0);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::NumberOfQueuedOutgoingMsgs(int32_t& count) {
  VELUMO_CALL("NumberOfQueuedOutgoingMsgs", {});
  count = IntAt(out, 0);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::PurgeOutgoungMsgQueue() {
  VELUMO_CALL("PurgeOutgoungMsgQueue", {});
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::NumberOfQueuedIncomingMsgs(int32_t& count) {
  VELUMO_CALL("NumberOfQueuedIncomingMsgs", {});
  count = IntAt(out, 0);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::PurgeIncomingMsgQueue() {
  VELUMO_CALL("PurgeIncomingMsgQueue", {});
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetHandsetStatusMessage(int32_t handset, std::string& text) {
  VELUMO_CALL("GetHandsetStatusMessage", {handset});
  text = StrAt(out, 0);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::RefreshConfiguration() {
  VELUMO_CALL("RefreshConfiguration", {});
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetMessage(int32_t requiredHandset,
                                                  ReceivedMessage& message) {
  // The answer holds five values in this order: number, text, type, handset, time stamp. They are
  // unpacked only after a successful call, so a failure leaves the caller's message untouched.
  VELUMO_CALL("GetMessage", {requiredHandset});
  message.phoneNumber = StrAt(out, 0);
  message.message = StrAt(out, 1);
  message.messageType = IntAt(out, 2);
  message.handset = IntAt(out, 3);
  message.timeStamp = StrAt(out, 4);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetSendStatus(int32_t id, EnumJobStatus& value) {
  VELUMO_CALL("GetSendStatus", {id});
  value = static_cast<EnumJobStatus>(IntAt(out, 0));
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetHandsetSignalStrengthInformation(int32_t handset,
                                                                           int32_t& available,
                                                                           int32_t& percent) {
  VELUMO_CALL("GetHandsetSignalStrengthInformation", {handset});
  available = IntAt(out, 0);
  percent = IntAt(out, 1);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::SetConfigurationParameter(const std::string& path,
                                                                 const std::string& name,
                                                                 const std::string& value) {
  // The parentheses are needed: the preprocessor does not see braces as grouping, so the commas
  // between path, name and value would otherwise split the list into further macro arguments.
  VELUMO_CALL("SetConfigurationParameter", (Args{path, name, value}));
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::GetConfigurationParameter(const std::string& path,
                                                                 const std::string& name,
                                                                 int32_t& exists,
                                                                 std::string& value) {
  VELUMO_CALL("GetConfigurationParameter", (Args{path, name}));
  exists = IntAt(out, 0);
  value = StrAt(out, 1);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::ConfigurationParameterExists(const std::string& path,
                                                                    const std::string& name,
                                                                    int32_t& exists) {
  VELUMO_CALL("ConfigurationParameterExists", (Args{path, name}));
  exists = IntAt(out, 0);
  return status;
}

SMSEngineProxy::Status SMSEngineProxy::DeleteConfigurationParameter(const std::string& path,
                                                                    const std::string& name,
                                                                    int32_t& exists) {
  VELUMO_CALL("DeleteConfigurationParameter", (Args{path, name}));
  exists = IntAt(out, 0);
  return status;
}

#undef VELUMO_CALL

}  // namespace engine
