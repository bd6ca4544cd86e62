#pragma once
// What the gateway's processors use of the client library: one client object, made afresh by
// a factory (the service's is on the client core; tests give their own). A factory that
// cannot make one throws.
//
// Handle*: one try for the next received message or notification (of the object's source
// type), given to `handle` once it is this object's alone (no other reader handles it
// meanwhile) and before it leaves the client's queue; when `handle` throws, the item stays
// queued for a later try. Both answer false when nothing was waiting that another reader does
// not hold.
// Thread rules: one thread at a time per object.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/ClientRecords.h"

class IEmailGWClient {
 public:
  virtual ~IEmailGWClient() = default;
  virtual void SetSourceType(int32_t sourceType) = 0;
  // 0 (any) to 8; else E_INVALIDARG "ActiveHandset out-of-range".
  virtual void SetActiveHandset(int32_t handset) = 0;
  virtual bool HandleNextMessage(
      const std::function<void(const ReceivedMessageRecord&)>& handle) = 0;
  virtual bool HandleNextNotification(
      const std::function<void(const NotificationRecord&)>& handle) = 0;
  // The text in UTF-8; no wait for the outcome. Answers the message identifier. The text goes
  // on as it is given, not copied again: a caller done with it moves it in.
  virtual int32_t SendMessage(const std::string& phoneNumber, std::string text,
                              const std::string& sourceId, const std::string& sourceName) = 0;
  // The same, sent as a Unicode message.
  virtual int32_t SendUnicodeMessage(const std::string& phoneNumber, std::string text,
                                     const std::string& sourceId,
                                     const std::string& sourceName) = 0;
  // A text whose payload (its UTF-8, or its Unicode form's hex digits) holds `bytes` bytes,
  // more than any message sends (kMaxPayloadLength), is never made: on a road where the server
  // refuses it this throws that refusal (E_INVALIDARG, the server's words), before anything is
  // sent; on a road that stores it for a slot, which sends what its parts hold, it returns and
  // the caller sends the start that fits.
  virtual void CheckTextLength(size_t bytes) = 0;
  virtual bool IsReadyToSend() = 0;
};

using EmailGWClientFactory = std::function<std::unique_ptr<IEmailGWClient>()>;
