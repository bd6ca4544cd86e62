#include "emailgw/service/SMSEmailAdaptor.h"

#include "dbus/com.korrinth.Velumo.SMSEmail.h"
#include "emailgw/service/SMSEmailContract.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ipc/CallerRights.h"

namespace emailgw {

using platform::ipc::MethodReply;

std::string_view SMSEmailContractXml() { return kSMSEmailContractXml; }

namespace {

const std::string& Text(const platform::ipc::Args& in, size_t i) {
  return std::get<std::string>(in.at(i));
}

MethodReply Answer(HRESULT hr, std::string text = {}) {
  if (FAILED(hr)) {
    auto info = platform::com::TakeErrorInfo();
    return MethodReply::Failure(hr, info ? info->description : std::string());
  }
  return MethodReply::Success({std::move(text)});
}

}  // namespace

MethodReply SMSEmailAdaptor::Invoke(const platform::ipc::CallContext& caller,
                                    const std::string& method, const platform::ipc::Args& in) {
  platform::com::ClearErrorInfo();
  std::string text;
  if (method == "IncommingProcessorStatus") {
    return Answer(m_gateway->get_IncommingProcessorStatus(&text), text);
  }
  if (method == "OutgoingProcessorStatus") {
    return Answer(m_gateway->get_OutgoingProcessorStatus(&text), text);
  }
  if (!platform::ipc::IsAdministrator(caller.uid)) {
    return MethodReply::Failure(E_ACCESSDENIED,
                                "Access denied: only administrators may run " + method);
  }
  if (method == "TestPOP3Connection") return Answer(m_gateway->TestPOP3Connection(&text), text);
  if (method == "TestSMTPConnection") return Answer(m_gateway->TestSMTPConnection(&text), text);
  if (method == "RefreshConfiguration") {
    const HRESULT hr = m_gateway->RefreshConfiguration();
    return FAILED(hr) ? Answer(hr) : MethodReply::Success();
  }
  if (method == "TestEmailSettings") {
    const HRESULT hr = m_gateway->TestEmailSettings(Text(in, 0), std::get<int32_t>(in.at(1)),
                                                    Text(in, 2), Text(in, 3), Text(in, 4),
                                                    Text(in, 5), &text);
    return Answer(hr, text);
  }
  return MethodReply::Failure(E_NOTIMPL, "ISMSEmail has no method " + method);
}

}  // namespace emailgw
