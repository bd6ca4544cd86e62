#pragma once
// How the library's public methods answer failures: the body runs inside the COM-method catch
// ladder, and a failure leaves as a ComError carrying the ladder's HRESULT and description
// (with the class's ProgID as source) instead of error information and a failure code.

#include <type_traits>
#include <utility>

#include "foundation/errors/CatchLadders.h"
#include "platform/com/ComError.h"
#include "platform/com/ErrorInfo.h"

namespace velumo::detail {

struct ComClass {
  const char* progId;         // the versioned ProgID registered for the class's CLSID
  const char* interfaceName;  // the interface the error information names
};

inline constexpr ComClass kVelumoClass{"Korrinth.Velumo.1", "IVelumo"};
inline constexpr ComClass kSMSMessageClass{"Korrinth.SMSMessage.1", "ISMSMessage"};
inline constexpr ComClass kSMSMessage2Class{"Korrinth.SMSMessage.1", "ISMSMessage2"};
inline constexpr ComClass kSMSNotificationClass{"Korrinth.SMSNotification.1", "ISMSNotification"};
inline constexpr ComClass kListenerClass{"Korrinth.VelumoListener.1", "IVelumo"};

[[noreturn]] inline void ThrowTakenError(HRESULT hr, const ComClass& cls) {
  auto info = platform::com::TakeErrorInfo();
  throw platform::com::ComError(hr, info ? info->description : std::string(), cls.progId);
}

// Runs `body` under `context`; answers what it answers.
template <class Body>
auto ComMethod(const char* context, const ComClass& cls, Body&& body) {
  using Result = std::invoke_result_t<Body>;
  if constexpr (std::is_void_v<Result>) {
    const HRESULT hr = CallWithComMethodLadder(context, cls.progId, cls.interfaceName, std::forward<Body>(body));
    if (FAILED(hr)) ThrowTakenError(hr, cls);
  } else {
    Result result{};
    const HRESULT hr = CallWithComMethodLadder(context, cls.progId, cls.interfaceName,
                                               [&] { result = std::forward<Body>(body)(); });
    if (FAILED(hr)) ThrowTakenError(hr, cls);
    return result;
  }
}

// Counts the library's live objects (CanUnloadNow).
void ObjectCreated();
void ObjectDestroyed();

}  // namespace velumo::detail
