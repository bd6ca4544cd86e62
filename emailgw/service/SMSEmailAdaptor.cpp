/*
 * Turns a bus call, given as a method name and a list of values, into a call on the shared gateway
 * object, and its HRESULT and text into the reply. Invoke checks the caller's rights in two
 * stages, with the status methods between them, so the order of its branches decides who may run
 * what.
 */
#include "emailgw/service/SMSEmailAdaptor.h"

#include "dbus/com.korrinth.Velumo.SMSEmail.h"
#include "emailgw/service/SMSEmailContract.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ipc/CallerRights.h"

namespace emailgw {

using platform::ipc::MethodReply;

std::string_view SMSEmailContractXml() { return kSMSEmailContractXml; }

namespace {

// The reference points into the argument list and holds only as long as that does. A missing
// argument or one of another type throws.
const std::string& Text(const platform::ipc::Args& in, size_t i) {
  return std::get<std::string>(in.at(i));
}

// On failure the text is dropped and the description comes from the error information, empty if
// there is none.
MethodReply Answer(HRESULT hr, std::string text) {
  if (FAILED(hr)) {
    auto info = platform::com::TakeErrorInfo();
    return MethodReply::Failure(hr, info ? info->description : std::string());
  }
  return MethodReply::Success({std::move(text)});
}

}  // namespace

MethodReply SMSEmailAdaptor::Invoke(const platform::ipc::CallContext& caller,
                                    const std::string& method, const platform::ipc::Args& in) {
  // Without this, a failure that sets no description could be answered with one left by an earlier
  // call.
  platform::com::ClearErrorInfo();
  std::string text;
  HRESULT hr = S_OK;
  if (!platform::ipc::IsUser(caller.uid)) {
    return MethodReply::Failure(
        E_ACCESSDENIED, platform::ipc::UserAccessDeniedText(method + " of the e-mail gateway"));
  }
  if (method == "IncommingProcessorStatus") {
    hr = m_gateway->get_IncommingProcessorStatus(&text);
    return Answer(hr, text);
  }
  if (method == "OutgoingProcessorStatus") {
    hr = m_gateway->get_OutgoingProcessorStatus(&text);
    return Answer(hr, text);
  }
  // Branches below this check need an administrator; one moved above it would be open to users. An
  // unknown method name also stops here for a plain user, with E_ACCESSDENIED.
  if (!platform::ipc::IsAdministrator(caller.uid)) {
    return MethodReply::Failure(E_ACCESSDENIED,
                                "Access denied: only administrators may run " + method);
  }
  if (method == "TestPOP3Connection") {
    hr = m_gateway->TestPOP3Connection(&text);
    return Answer(hr, text);
  }
  if (method == "TestSMTPConnection") {
    hr = m_gateway->TestSMTPConnection(&text);
    return Answer(hr, text);
  }
  if (method == "RefreshConfiguration") {
    hr = m_gateway->RefreshConfiguration();
    // Success carries no value here, whereas Answer would add an empty string.
    return FAILED(hr) ? Answer(hr, "") : MethodReply::Success();
  }
  if (method == "TestEmailSettings") {
    hr = m_gateway->TestEmailSettings(Text(in, 0), std::get<int32_t>(in.at(1)), Text(in, 2),
                                      Text(in, 3), Text(in, 4), Text(in, 5), &text);
    return Answer(hr, text);
  }
  // Only an administrator gets this far, with a name that matched no branch.
  return MethodReply::Failure(E_NOTIMPL, "ISMSEmail has no method " + method);
}

}  // namespace emailgw
