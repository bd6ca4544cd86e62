#pragma once
// How the library's public methods answer failures: the body runs inside the raising form of
// the COM-method catch ladder, and a failure leaves as a ComError carrying the ladder's HRESULT
// and method text (with the class's ProgID as source) instead of error information and a
// failure code.

#include <utility>

#include "foundation/errors/CatchLadders.h"
#include "platform/com/ComError.h"

namespace velumo::detail {

struct ComClass {
  const char* progId;  // the versioned ProgID registered for the class's CLSID
};

inline constexpr ComClass kVelumoClass{"Korrinth.Velumo.1"};
inline constexpr ComClass kSMSMessageClass{"Korrinth.SMSMessage.1"};
inline constexpr ComClass kSMSMessage2Class{"Korrinth.SMSMessage.1"};
inline constexpr ComClass kSMSNotificationClass{"Korrinth.SMSNotification.1"};
inline constexpr ComClass kListenerClass{"Korrinth.VelumoListener.1"};

// Runs `body` under `context`; answers what it answers.
template <class Body>
auto ComMethod(const char* context, const ComClass& cls, Body&& body) {
  return CallWithComErrorLadder(context, cls.progId, std::forward<Body>(body));
}

// Counts the library's live objects (CanUnloadNow).
void ObjectCreated();
void ObjectDestroyed();

}  // namespace velumo::detail
