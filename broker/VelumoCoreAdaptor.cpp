/*
 * Dispatches a bus call by its method name to the client's CVelumoCore and packs the HRESULT and
 * outputs into a reply. On failure the outputs are dropped, and the text left in the thread's
 * error information travels instead.
 */
#include "broker/VelumoCoreAdaptor.h"

#include "platform/com/ErrorInfo.h"

namespace broker {

using platform::ipc::MethodReply;

namespace {

// The contract has fixed the types before the call reaches the adaptor.
const std::string& Text(const platform::ipc::Args& in, size_t i) {
  // A wrong index or type throws here instead of yielding a wrong string.
  return std::get<std::string>(in.at(i));
}

// Takes the error information off the thread; without one the reply carries an empty text.
MethodReply Failure(HRESULT hr) {
  auto info = platform::com::TakeErrorInfo();
  return MethodReply::Failure(hr, info ? info->description : std::string());
}

}  // namespace

MethodReply VelumoCoreAdaptor::Invoke(const platform::ipc::CallContext&, const std::string& method,
                                      const platform::ipc::Args& in) {
  // Clears what an earlier call on this thread may have left, so Failure cannot send an old text
  // with a new HRESULT.
  platform::com::ClearErrorInfo();
  int32_t exists = 0;
  if (method == "SetConfigurationParameter") {
    HRESULT hr = m_core.SetConfigurationParameter(Text(in, 0), Text(in, 1), Text(in, 2));
    return FAILED(hr) ? Failure(hr) : MethodReply::Success();
  }
  if (method == "GetConfigurationParameter") {
    std::string value;
    HRESULT hr = m_core.GetConfigurationParameter(Text(in, 0), Text(in, 1), &exists, &value);
    // The client proxy reads these by position: existence at 0, value at 1.
    return FAILED(hr) ? Failure(hr) : MethodReply::Success({exists, value});
  }
  if (method == "ConfigurationParameterExists") {
    HRESULT hr = m_core.ConfigurationParameterExists(Text(in, 0), Text(in, 1), &exists);
    return FAILED(hr) ? Failure(hr) : MethodReply::Success({exists});
  }
  if (method == "DeleteConfigurationParameter") {
    HRESULT hr = m_core.DeleteConfigurationParameter(Text(in, 0), Text(in, 1), &exists);
    return FAILED(hr) ? Failure(hr) : MethodReply::Success({exists});
  }
  return MethodReply::Failure(E_NOTIMPL, "IVelumoCore has no method " + method);
}

}  // namespace broker
