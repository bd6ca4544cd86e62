/*
 * Turns a method name and a list of arguments from the bus into a call on the engine, and the
 * engine's answer into a reply. One table holds a row per method with the rights it asks for and a
 * function that unpacks the arguments. Invoke finds the row, checks the caller's uid against it
 * and only then runs the function. The error text travels beside the HRESULT as error info, so it
 * is cleared before the call and taken after a failure.
 */
#include "engine/SMSEngineAdaptor.h"

#include <algorithm>
#include <iterator>

#include "engine/CSMSEngine.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ipc/CallerRights.h"

using platform::ipc::Args;
using platform::ipc::MethodReply;

namespace engine {

namespace {

constexpr bool kAdministrative = true;
constexpr bool kUsers = false;  // root, the service user, groups velumo and velumoadm

// Neither this nor Str converts anything: a missing argument or one of another type throws, so the
// arguments must already match the method's signature.
int32_t Int(const Args& in, size_t i) { return std::get<int32_t>(in.at(i)); }
const std::string& Str(const Args& in, size_t i) { return std::get<std::string>(in.at(i)); }

// The reply for the engine's HRESULT: its out arguments, or the error text it left.
MethodReply Reply(HRESULT hr, Args out = {}) {
  // Any success code takes this branch, and the reply does not carry which one it was.
  if (SUCCEEDED(hr)) {
    platform::com::ClearErrorInfo();
    return MethodReply::Success(std::move(out));
  }
  // A failure that left no error info still goes back with its HRESULT, only with an empty text.
  auto info = platform::com::TakeErrorInfo();
  return MethodReply::Failure(hr, info ? info->description : std::string());
}

// The functions capture nothing, which lets them convert to the plain function pointer in
// EngineMethod. The braces after hr list the out arguments in the order of the contract's
// signature, with enumerations cast to int32_t. A new method needs a row here and an entry in the
// contract.
const EngineMethod kMethods[] = {
    {"Start", kAdministrative, [](CSMSEngine& e, const Args&, bool) { return Reply(e.Start()); }},
    {"Stop", kAdministrative, [](CSMSEngine& e, const Args&, bool) { return Reply(e.Stop()); }},
    {"GetStatus", kUsers,
     [](CSMSEngine& e, const Args&, bool) {
       // A start value for the out parameter only: when the call fails, Reply drops the out list
       // and the client never sees it.
       EnumEngineStatus status = esUninitialised;
       HRESULT hr = e.GetStatus(&status);
       return Reply(hr, {static_cast<int32_t>(status)});
     }},
    {"GetErrorMessage", kUsers,
     [](CSMSEngine& e, const Args&, bool) {
       std::string text;
       HRESULT hr = e.GetErrorMessage(&text);
       return Reply(hr, {text});
     }},
    {"GetHandsetStatus", kUsers,
     [](CSMSEngine& e, const Args& in, bool) {
       EnumHandsetStatus status = hsDisconnected;
       // The handset number is passed on as it came; the engine judges it and answers E_INVALIDARG
       // for 0, 9 or -1.
       HRESULT hr = e.GetHandsetStatus(Int(in, 0), &status);
       return Reply(hr, {static_cast<int32_t>(status)});
     }},
    {"GetHandsetErrorMessage", kUsers,
     [](CSMSEngine& e, const Args& in, bool) {
       std::string text;
       HRESULT hr = e.GetHandsetErrorMessage(Int(in, 0), &text);
       return Reply(hr, {text});
     }},
    {"SendMessage", kUsers,
     [](CSMSEngine& e, const Args& in, bool) {
       int32_t id = 0;
       HRESULT hr = e.SendMessage(Str(in, 0), Str(in, 1), Int(in, 2), Int(in, 3), &id);
       return Reply(hr, {id});
     }},
    {"NumberOfQueuedOutgoingMsgs", kUsers,
     [](CSMSEngine& e, const Args&, bool) {
       int32_t count = 0;
       HRESULT hr = e.get_NumberOfQueuedOutgoingMsgs(&count);
       return Reply(hr, {count});
     }},
    {"PurgeOutgoungMsgQueue", kAdministrative,
     [](CSMSEngine& e, const Args&, bool) { return Reply(e.PurgeOutgoungMsgQueue()); }},
    {"NumberOfQueuedIncomingMsgs", kUsers,
     [](CSMSEngine& e, const Args&, bool) {
       int32_t count = 0;
       HRESULT hr = e.get_NumberOfQueuedIncomingMsgs(&count);
       return Reply(hr, {count});
     }},
    {"PurgeIncomingMsgQueue", kAdministrative,
     [](CSMSEngine& e, const Args&, bool) { return Reply(e.PurgeIncomingMsgQueue()); }},
    {"GetHandsetStatusMessage", kUsers,
     [](CSMSEngine& e, const Args& in, bool) {
       std::string text;
       HRESULT hr = e.GetHandsetStatusMessage(Int(in, 0), &text);
       return Reply(hr, {text});
     }},
    {"RefreshConfiguration", kAdministrative,
     [](CSMSEngine& e, const Args&, bool) { return Reply(e.RefreshConfiguration()); }},
    {"GetMessage", kUsers,
     [](CSMSEngine& e, const Args& in, bool) {
       std::string phone, text, timeStamp;
       int32_t type = 0, handset = 0;
       // An empty queue is a success, answered with empty texts and zeros.
       HRESULT hr = e.GetMessage(Int(in, 0), &phone, &text, &type, &handset, &timeStamp);
       return Reply(hr, {phone, text, type, handset, timeStamp});
     }},
    {"GetSendStatus", kUsers,
     [](CSMSEngine& e, const Args& in, bool) {
       EnumJobStatus status = jsPending;
       HRESULT hr = e.GetSendStatus(Int(in, 0), &status);
       return Reply(hr, {static_cast<int32_t>(status)});
     }},
    {"GetHandsetSignalStrengthInformation", kUsers,
     [](CSMSEngine& e, const Args& in, bool) {
       int32_t available = 0, percent = 0;
       HRESULT hr = e.GetHandsetSignalStrengthInformation(Int(in, 0), &available, &percent);
       return Reply(hr, {available, percent});
     }},
    {"SetConfigurationParameter", kAdministrative,
     [](CSMSEngine& e, const Args& in, bool) {
       return Reply(e.SetConfigurationParameter(Str(in, 0), Str(in, 1), Str(in, 2)));
     }},
    // A caller who may not write the configuration reads without creating missing keys.
    {"GetConfigurationParameter", kUsers,
     [](CSMSEngine& e, const Args& in, bool administrator) {
       int32_t exists = 0;
       std::string value;
       HRESULT hr =
           e.GetConfigurationParameter(Str(in, 0), Str(in, 1), &exists, &value, administrator);
       return Reply(hr, {exists, value});
     }},
    {"ConfigurationParameterExists", kUsers,
     [](CSMSEngine& e, const Args& in, bool administrator) {
       int32_t exists = 0;
       HRESULT hr = e.ConfigurationParameterExists(Str(in, 0), Str(in, 1), &exists, administrator);
       return Reply(hr, {exists});
     }},
    {"DeleteConfigurationParameter", kAdministrative,
     [](CSMSEngine& e, const Args& in, bool) {
       int32_t exists = 0;
       // Here exists tells whether the value was there before the call: deleting the same value
       // twice answers 1, then 0.
       HRESULT hr = e.DeleteConfigurationParameter(Str(in, 0), Str(in, 1), &exists);
       return Reply(hr, {exists});
     }},
};

}  // namespace

std::span<const EngineMethod> SMSEngineAdaptor::Methods() { return kMethods; }

MethodReply SMSEngineAdaptor::Invoke(const platform::ipc::CallContext& caller,
                                     const std::string& method, const Args& in) {
  const auto entry = std::find_if(std::begin(kMethods), std::end(kMethods),
                                  [&](const EngineMethod& m) { return method == m.name; });
  // Decided before the caller's rights, so an unknown name gets the same answer whoever asks.
  if (entry == std::end(kMethods)) {
    return MethodReply::Failure(E_NOTIMPL, "Unknown method " + method);
  }
  const bool administrator = platform::ipc::IsAdministrator(caller.uid);
  // Tested before the check for users, so that a stranger calling Stop is told it is for
  // administrators and not to join a group that would not be enough.
  if (entry->administrative && !administrator) {
    return MethodReply::Failure(E_ACCESSDENIED,
                                "Only administrators may call " + method + " of the engine");
  }
  // An administrator passes without having to count as a user as well.
  if (!administrator && !platform::ipc::IsUser(caller.uid)) {
    return MethodReply::Failure(E_ACCESSDENIED,
                                platform::ipc::UserAccessDeniedText(method + " of the engine"));
  }
  // Without this, a method that fails and leaves no text of its own could be answered with the
  // text of an earlier call.
  platform::com::ClearErrorInfo();
  return entry->call(m_engine, in, administrator);
}

}  // namespace engine
