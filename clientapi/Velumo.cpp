/*
 * Puts the public client interface in front of a CVelumoClientCore, which does the sending,
 * waiting and status lookups. Calls that can fail run inside ComMethod, so an error reaches the
 * application with a method name and a description. The short send overloads forward to the long
 * ones, and received records are turned into shared objects before they are returned. The active
 * handset and source type live in the core, and later calls on the same object use them.
 */
#include "velumo/Velumo.h"

#include "client/CVelumoClientCore.h"
#include "clientapi/ComMethod.h"
#include "clientapi/RecordObjects.h"
#include "clientapi/TestHooks.h"
#include "clientapi/UnicodeText.h"
#include "foundation/errors/ErrorReporting.h"

namespace velumo {

using detail::ComMethod;
using detail::kVelumoClass;

// The timings are read once, here, so a test must set them before it makes the object.
// ObjectCreated comes last because a constructor that throws gets no destructor call, and the
// count would then stay one too high.
Velumo::Velumo() {
  m_pCore = ComMethod("CVelumoClientCore::CVelumoClientCore", kVelumoClass, [] {
    return std::make_unique<CVelumoClientCore>(detail::CurrentClientTimings());
  });
  detail::ObjectCreated();
}

Velumo::~Velumo() { detail::ObjectDestroyed(); }

int32_t Velumo::SendMessage(const std::string& phoneNumber, const std::string& message,
                            int32_t waitTimeout) {
  // No ComMethod here: the five-argument overload has its own, so an error is given its context
  // once. Empty strings stand for no source.
  return SendMessage(phoneNumber, message, waitTimeout, std::string(), std::string());
}

EnumJobStatus Velumo::GetSendStatus(int32_t messageId) {
  return ComMethod("CVelumo::GetSendStatus", kVelumoClass,
                   [&] { return m_pCore->GetSendStatus(messageId); });
}

std::shared_ptr<SMSMessage> Velumo::GetMessage(int32_t waitTimeout) {
  return ComMethod("CVelumo::GetMessage", kVelumoClass, [&] {
    ReceivedMessageRecord record;
    std::shared_ptr<SMSMessage> message;
    // When the wait ends without a message, the pointer stays empty and is returned as it is; a
    // timeout is not an error here.
    if (m_pCore->WaitForMessage(waitTimeout, record))
      message = detail::CreateSMSMessageObject(record);
    return message;
  });
}

Handsets Velumo::get_ActiveHandset() const {
  return static_cast<Handsets>(m_pCore->GetActiveHandset());
}

void Velumo::put_ActiveHandset(int32_t value) {
  // The design names the getter here, and answers a bad value as a bad pointer.
  ComMethod("CVelumo::get_ActiveHandset", kVelumoClass, [&] {
    // The check comes before the core is touched, so a refused value such as 9 or -1 leaves the
    // earlier selection in force.
    if (value < hsAll || value > hsHandset8) ThrowCOMError(E_POINTER, "ActiveHandset out-of-range");
    m_pCore->SetActiveHandset(value);
  });
}

std::shared_ptr<SMSNotification> Velumo::GetNotification(int32_t waitTimeout) {
  return ComMethod("CVelumo::GetMessage", kVelumoClass, [&] {
    NotificationRecord record;
    std::shared_ptr<SMSNotification> notification;
    // As with GetMessage, an empty pointer means that no notification came.
    if (m_pCore->WaitForNotification(waitTimeout, record)) {
      notification = detail::CreateSMSNotificationObject(record);
    }
    return notification;
  });
}

int32_t Velumo::SendUnicodeMessage(const std::string& phoneNumber, const std::string& message,
                                   int32_t waitTimeout) {
  return SendUnicodeMessage(phoneNumber, message, waitTimeout, std::string(), std::string());
}

int32_t Velumo::SendUnicodeMessageHex(const std::string& phoneNumber, const std::string& messageHex,
                                      int32_t waitTimeout) {
  return ComMethod("CVelumo::SendUnicodeMessage", kVelumoClass, [&] {
    // A text that is not the Unicode form would reach the handset as a corrupt message.
    detail::CheckUnicodeForm(messageHex);
    // The text is already in the Unicode form, so it is passed on as it is; encoding it again
    // would turn each hex digit into a character of its own.
    return m_pCore->SendUnicodeMessage(phoneNumber, messageHex, waitTimeout, "", "");
  });
}

int32_t Velumo::SendDataMessage(const std::string& phoneNumber, int32_t dataCodingScheme,
                                const std::string& userData, const std::string& userDataHeader,
                                int32_t waitTimeout) {
  return ComMethod("CVelumo::SendDataMessage", kVelumoClass, [&] {
    return m_pCore->SendDataMessage(phoneNumber, dataCodingScheme, userData, userDataHeader,
                                    waitTimeout);
  });
}

int32_t Velumo::SendMessage(const std::string& phoneNumber, const std::string& message,
                            int32_t waitTimeout, const std::string& sourceId,
                            const std::string& sourceName) {
  return ComMethod("CVelumo::SendMessage", kVelumoClass, [&] {
    return m_pCore->SendTextMessage(phoneNumber, message, waitTimeout, sourceId, sourceName);
  });
}

SourceTypes Velumo::get_SourceType() const {
  return static_cast<SourceTypes>(m_pCore->GetSourceType());
}

void Velumo::put_SourceType(int32_t value) { m_pCore->SetSourceType(value); }

int32_t Velumo::SendUnicodeMessage(const std::string& phoneNumber, const std::string& message,
                                   int32_t waitTimeout, const std::string& sourceId,
                                   const std::string& sourceName) {
  return ComMethod("CVelumo::SendUnicodeMessage", kVelumoClass, [&] {
    // The core takes the Unicode form, so "AB" is handed over as "00410042". Encoding inside the
    // lambda gives a failure there the same method context as a failed send.
    return m_pCore->SendUnicodeMessage(phoneNumber, detail::EncodeUnicodeForm(message), waitTimeout,
                                       sourceId, sourceName);
  });
}

int32_t Velumo::get_ReadyToSend() {
  // Answers in COM's boolean values, -1 for true and 0 for false, so callers should compare with 0
  // or -1 and not with 1.
  return ComMethod("CVelumo::get_ActiveHandset", kVelumoClass,
                   [&] { return m_pCore->IsReadyToSend() ? int32_t{-1} : int32_t{0}; });
}

}  // namespace velumo
