#pragma once
// What a mail connector hands each e-mail to: the e-mail-to-SMS processor.

#include <string>
#include <utility>

#include "platform/com/ComError.h"

// Thrown by a receiver that can take no e-mail now (the server or the queue database cannot
// take messages): the e-mail is not at fault, and those behind it would fail alike. Any other
// failure of the receiver is the e-mail's own (the queue database refused it for its values).
class EmailReceiverUnavailable : public platform::com::ComError {
 public:
  explicit EmailReceiverUnavailable(HRESULT hr, std::string description = {})
      : ComError(hr, std::move(description)) {}
};

class IEmailReceiver {
 public:
  virtual ~IEmailReceiver() = default;
  // rcptTo: the SMTP envelope's recipients as an address list (", " between them; empty for
  // POP3); rawEmail: the whole e-mail as received. True: taken; false: not for the gateway
  // (refused for good).
  // Throws when it could not take the e-mail now: the connector keeps it for another attempt
  // (EmailReceiverUnavailable when no e-mail could be taken now; anything else counts against
  // this e-mail).
  virtual bool ReceiveMessage(const std::string& rcptTo, const std::string& rawEmail) = 0;
};
