#include "emailgw/service/CEmailGWClient.h"

#include "emailgw/text/EmailGWStringUtils.h"
#include "engine/client/JobArguments.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/payload/MessagePayload.h"
#include "foundation/util/StringUtils.h"
#include "platform/com/ComError.h"

CEmailGWClient::CEmailGWClient(ClientTimings timings) {
  try {
    m_core = std::make_unique<CVelumoClientCore>(timings);
  } catch (const platform::com::ComError& e) {
    ThrowCOMError(E_FAIL, "Could not create Velumo client component: " + e.Description());
  }
}

EmailGWClientFactory CEmailGWClient::Factory(ClientTimings timings) {
  return [timings]() -> std::unique_ptr<IEmailGWClient> {
    return std::make_unique<CEmailGWClient>(timings);
  };
}

void CEmailGWClient::SetActiveHandset(int32_t handset) {
  if (handset < 0 || handset > 8) ThrowCOMError(E_INVALIDARG, "ActiveHandset out-of-range");
  m_core->SetActiveHandset(handset);
}

bool CEmailGWClient::HandleNextMessage(
    const std::function<void(const ReceivedMessageRecord&)>& handle) {
  return m_core->HandleNextMessage([&](const ReceivedMessageRecord& record) {
    if (record.MessageType != mtUnicodeMessage) return handle(record);
    ReceivedMessageRecord text = record;
    text.UserData = WideToNarrow(HexToUnicode(record.UserData));
    handle(text);
  });
}

bool CEmailGWClient::HandleNextNotification(
    const std::function<void(const NotificationRecord&)>& handle) {
  return m_core->HandleNextNotification([&](const NotificationRecord& record) {
    if (record.Message.MessageType != mtUnicodeMessage) return handle(record);
    NotificationRecord text = record;
    text.Message.UserData = WideToNarrow(HexToUnicode(record.Message.UserData));
    handle(text);
  });
}

int32_t CEmailGWClient::SendMessage(const std::string& phoneNumber, std::string text,
                                    const std::string& sourceId, const std::string& sourceName) {
  return m_core->SendTextMessage(phoneNumber, std::move(text), 0, sourceId, sourceName);
}

int32_t CEmailGWClient::SendUnicodeMessage(const std::string& phoneNumber, std::string text,
                                           const std::string& sourceId,
                                           const std::string& sourceName) {
  std::string hex = Utf8ToUnicodeHex(text);
  std::string().swap(text);
  return m_core->SendUnicodeMessage(phoneNumber, std::move(hex), 0, sourceId, sourceName);
}

void CEmailGWClient::CheckTextLength(size_t bytes) {
  if (m_core->IsOutgoingQueueEnabled()) return;
  // As the server's SendMessage answers on the bus, its method's name included: the sender's
  // report reads as it did when the whole text went over the bus to be refused there.
  CallWithComErrorLadder("CSMSEngine::SendMessage", "", [&] { engine::CheckMessageLength(bytes); });
}
