#pragma once
// The gateway's client object on the client library's core (IEmailGWClient). The core is
// used rather than the public Velumo object because the gateway takes a received message out
// of the queue only once it has handled it, which the public GetMessage cannot offer.
// Construction reads the client configuration; a failure throws E_FAIL "Could not create
// Velumo client component" with the reason.

#include <memory>

#include "client/CVelumoClientCore.h"
#include "emailgw/processor/IEmailGWClient.h"

class CEmailGWClient : public IEmailGWClient {
 public:
  explicit CEmailGWClient(ClientTimings timings = {});
  static EmailGWClientFactory Factory(ClientTimings timings = {});

  void SetSourceType(int32_t sourceType) override { m_core->SetSourceType(sourceType); }
  void SetActiveHandset(int32_t handset) override;
  bool HandleNextMessage(const std::function<void(const ReceivedMessageRecord&)>& handle) override;
  bool HandleNextNotification(
      const std::function<void(const NotificationRecord&)>& handle) override;
  int32_t SendMessage(const std::string& phoneNumber, std::string text, const std::string& sourceId,
                      const std::string& sourceName) override;
  // The hex digits made from the text, which is let go before they go to the bus.
  int32_t SendUnicodeMessage(const std::string& phoneNumber, std::string text,
                             const std::string& sourceId, const std::string& sourceName) override;
  // On the bus the server's refusal, made here with the server's own check and words; the
  // client library's queue road stores the text.
  void CheckTextLength(size_t bytes) override;
  bool IsReadyToSend() override { return m_core->IsReadyToSend(); }

 private:
  std::unique_ptr<CVelumoClientCore> m_core;
};
