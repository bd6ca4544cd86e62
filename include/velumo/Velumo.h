#pragma once
// Velumo: the object through which applications send and receive SMS. It holds no message
// logic: each method checks its arguments and hands the work to the client core, which sends
// through the queue tables or the running engine as the configuration says (read once, when
// the object is made).
//
// Texts are UTF-8. SendUnicodeMessage sends the text as UTF-16 (its Unicode form: four hex
// digits per unit); SendUnicodeMessageHex takes that form as it is and refuses text that is
// not whole groups of four hex digits (E_INVALIDARG). Waits are in milliseconds: 0 returns at
// once, -1 waits without limit; a send's wait ends when the status is neither pending nor
// processing, and the status is then read with GetSendStatus.
//
// Failures leave as platform::com::ComError carrying the HRESULT and a description of the form
// "<Kind> Exception raised\nFunction: <context>\nDescription: <text>", source
// "Korrinth.Velumo.1". A send that fails during its wait already stored or handed over the
// message. Thread rules: one thread at a time per object; the waits block the caller.

#include <cstdint>
#include <memory>
#include <string>

#include "velumo/SMSMessage.h"
#include "velumo/SMSNotification.h"
#include "velumo/Types.h"

class CVelumoClientCore;

namespace velumo {

class IVelumo {
 public:
  virtual ~IVelumo() = default;
  // Returns the new message's identifier.
  virtual int32_t SendMessage(const std::string& phoneNumber, const std::string& message,
                              int32_t waitTimeout) = 0;
  virtual EnumJobStatus GetSendStatus(int32_t messageId) = 0;
  // The next received message, or null when none came within the wait.
  virtual std::shared_ptr<SMSMessage> GetMessage(int32_t waitTimeout) = 0;
  virtual Handsets get_ActiveHandset() const = 0;
  // 0 (any handset) to 8; other values fail with E_POINTER "ActiveHandset out-of-range".
  virtual void put_ActiveHandset(int32_t value) = 0;
  // The next notification, or null when none came within the wait.
  virtual std::shared_ptr<SMSNotification> GetNotification(int32_t waitTimeout) = 0;
  virtual int32_t SendUnicodeMessage(const std::string& phoneNumber, const std::string& message,
                                     int32_t waitTimeout) = 0;
  virtual int32_t SendUnicodeMessageHex(const std::string& phoneNumber,
                                        const std::string& messageHex, int32_t waitTimeout) = 0;
  virtual int32_t SendDataMessage(const std::string& phoneNumber, int32_t dataCodingScheme,
                                  const std::string& userData, const std::string& userDataHeader,
                                  int32_t waitTimeout) = 0;
};

class IVelumo2 {
 public:
  virtual ~IVelumo2() = default;
  virtual int32_t SendMessage(const std::string& phoneNumber, const std::string& message,
                              int32_t waitTimeout, const std::string& sourceId,
                              const std::string& sourceName) = 0;
  virtual SourceTypes get_SourceType() const = 0;
  // Stored without a range check.
  virtual void put_SourceType(int32_t value) = 0;
  virtual int32_t SendUnicodeMessage(const std::string& phoneNumber, const std::string& message,
                                     int32_t waitTimeout, const std::string& sourceId,
                                     const std::string& sourceName) = 0;
};

class IVelumoInternal {
 public:
  virtual ~IVelumoInternal() = default;
  // -1 when a send would be accepted now, else 0.
  virtual int32_t get_ReadyToSend() = 0;
};

class Velumo final : public IVelumo, public IVelumo2, public IVelumoInternal {
 public:
  // Reads the client configuration; a configuration that cannot be read fails here.
  Velumo();
  ~Velumo() override;
  Velumo(const Velumo&) = delete;
  Velumo& operator=(const Velumo&) = delete;

  int32_t SendMessage(const std::string& phoneNumber, const std::string& message,
                      int32_t waitTimeout) override;
  EnumJobStatus GetSendStatus(int32_t messageId) override;
  std::shared_ptr<SMSMessage> GetMessage(int32_t waitTimeout) override;
  Handsets get_ActiveHandset() const override;
  void put_ActiveHandset(int32_t value) override;
  std::shared_ptr<SMSNotification> GetNotification(int32_t waitTimeout) override;
  int32_t SendUnicodeMessage(const std::string& phoneNumber, const std::string& message,
                             int32_t waitTimeout) override;
  int32_t SendUnicodeMessageHex(const std::string& phoneNumber, const std::string& messageHex,
                                int32_t waitTimeout) override;
  int32_t SendDataMessage(const std::string& phoneNumber, int32_t dataCodingScheme,
                          const std::string& userData, const std::string& userDataHeader,
                          int32_t waitTimeout) override;

  int32_t SendMessage(const std::string& phoneNumber, const std::string& message,
                      int32_t waitTimeout, const std::string& sourceId,
                      const std::string& sourceName) override;
  SourceTypes get_SourceType() const override;
  void put_SourceType(int32_t value) override;
  int32_t SendUnicodeMessage(const std::string& phoneNumber, const std::string& message,
                             int32_t waitTimeout, const std::string& sourceId,
                             const std::string& sourceName) override;

  int32_t get_ReadyToSend() override;

 private:
  std::unique_ptr<CVelumoClientCore> m_pCore;
};

}  // namespace velumo
