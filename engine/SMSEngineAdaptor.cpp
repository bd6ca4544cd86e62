#include "engine/SMSEngineAdaptor.h"

#include <set>

#include "engine/CSMSEngine.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ipc/CallerRights.h"

using platform::ipc::Args;
using platform::ipc::MethodReply;

namespace engine {

namespace {

const std::set<std::string>& AdministrativeMethods() {
  static const std::set<std::string> methods = {
      "Start", "Stop", "PurgeOutgoungMsgQueue", "PurgeIncomingMsgQueue", "RefreshConfiguration",
      "SetConfigurationParameter", "DeleteConfigurationParameter"};
  return methods;
}

int32_t Int(const Args& in, size_t i) { return std::get<int32_t>(in.at(i)); }
const std::string& Str(const Args& in, size_t i) { return std::get<std::string>(in.at(i)); }

// The reply for the engine's HRESULT: its out arguments, or the error text it left.
MethodReply Reply(HRESULT hr, Args out = {}) {
  if (SUCCEEDED(hr)) {
    platform::com::ClearErrorInfo();
    return MethodReply::Success(std::move(out));
  }
  auto info = platform::com::TakeErrorInfo();
  return MethodReply::Failure(hr, info ? info->description : std::string());
}

}  // namespace

MethodReply SMSEngineAdaptor::Invoke(const platform::ipc::CallContext& caller,
                                     const std::string& method, const Args& in) {
  const bool administrator = platform::ipc::IsAdministrator(caller.uid);
  if (AdministrativeMethods().count(method) && !administrator) {
    return MethodReply::Failure(E_ACCESSDENIED,
                                "Only administrators may call " + method + " of the engine");
  }
  platform::com::ClearErrorInfo();
  if (method == "Start") return Reply(m_engine.Start());
  if (method == "Stop") return Reply(m_engine.Stop());
  if (method == "GetStatus") {
    EnumEngineStatus status = esUninitialised;
    HRESULT hr = m_engine.GetStatus(&status);
    return Reply(hr, {static_cast<int32_t>(status)});
  }
  if (method == "GetErrorMessage") {
    std::string text;
    HRESULT hr = m_engine.GetErrorMessage(&text);
    return Reply(hr, {text});
  }
  if (method == "GetHandsetStatus") {
    EnumHandsetStatus status = hsDisconnected;
    HRESULT hr = m_engine.GetHandsetStatus(Int(in, 0), &status);
    return Reply(hr, {static_cast<int32_t>(status)});
  }
  if (method == "GetHandsetErrorMessage") {
    std::string text;
    HRESULT hr = m_engine.GetHandsetErrorMessage(Int(in, 0), &text);
    return Reply(hr, {text});
  }
  if (method == "SendMessage") {
    int32_t id = 0;
    HRESULT hr = m_engine.SendMessage(Str(in, 0), Str(in, 1), Int(in, 2), Int(in, 3), &id);
    return Reply(hr, {id});
  }
  if (method == "NumberOfQueuedOutgoingMsgs") {
    int32_t count = 0;
    HRESULT hr = m_engine.get_NumberOfQueuedOutgoingMsgs(&count);
    return Reply(hr, {count});
  }
  if (method == "PurgeOutgoungMsgQueue") return Reply(m_engine.PurgeOutgoungMsgQueue());
  if (method == "NumberOfQueuedIncomingMsgs") {
    int32_t count = 0;
    HRESULT hr = m_engine.get_NumberOfQueuedIncomingMsgs(&count);
    return Reply(hr, {count});
  }
  if (method == "PurgeIncomingMsgQueue") return Reply(m_engine.PurgeIncomingMsgQueue());
  if (method == "GetHandsetStatusMessage") {
    std::string text;
    HRESULT hr = m_engine.GetHandsetStatusMessage(Int(in, 0), &text);
    return Reply(hr, {text});
  }
  if (method == "RefreshConfiguration") return Reply(m_engine.RefreshConfiguration());
  if (method == "GetMessage") {
    std::string phone, text, timeStamp;
    int32_t type = 0, handset = 0;
    HRESULT hr = m_engine.GetMessage(Int(in, 0), &phone, &text, &type, &handset, &timeStamp);
    return Reply(hr, {phone, text, type, handset, timeStamp});
  }
  if (method == "GetSendStatus") {
    EnumJobStatus status = jsPending;
    HRESULT hr = m_engine.GetSendStatus(Int(in, 0), &status);
    return Reply(hr, {static_cast<int32_t>(status)});
  }
  if (method == "GetHandsetSignalStrengthInformation") {
    int32_t available = 0, percent = 0;
    HRESULT hr = m_engine.GetHandsetSignalStrengthInformation(Int(in, 0), &available, &percent);
    return Reply(hr, {available, percent});
  }
  if (method == "SetConfigurationParameter") {
    return Reply(m_engine.SetConfigurationParameter(Str(in, 0), Str(in, 1), Str(in, 2)));
  }
  if (method == "GetConfigurationParameter") {
    int32_t exists = 0;
    std::string value;
    HRESULT hr = m_engine.GetConfigurationParameter(Str(in, 0), Str(in, 1), &exists, &value,
                                                    administrator);
    return Reply(hr, {exists, value});
  }
  if (method == "ConfigurationParameterExists") {
    int32_t exists = 0;
    HRESULT hr = m_engine.ConfigurationParameterExists(Str(in, 0), Str(in, 1), &exists,
                                                       administrator);
    return Reply(hr, {exists});
  }
  if (method == "DeleteConfigurationParameter") {
    int32_t exists = 0;
    HRESULT hr = m_engine.DeleteConfigurationParameter(Str(in, 0), Str(in, 1), &exists);
    return Reply(hr, {exists});
  }
  return MethodReply::Failure(E_NOTIMPL, "Unknown method " + method);
}

}  // namespace engine
