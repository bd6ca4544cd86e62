#pragma once
// What a mail connector hands each e-mail to: the e-mail-to-SMS processor.

#include <string>

#include "platform/com/ComError.h"

// Thrown by a receiver that can take no e-mail now (the server cannot take messages): the
// e-mail is not at fault, and those behind it would fail alike.
class EmailReceiverUnavailable : public platform::com::ComError {
 public:
  using ComError::ComError;
};

class IEmailReceiver {
 public:
  virtual ~IEmailReceiver() = default;
  // rcptTo: the SMTP envelope's recipients separated by ';' (empty for POP3); rawEmail: the
  // whole e-mail as received. True: taken; false: not for the gateway (refused for good).
  // Throws when it could not take the e-mail now: the connector keeps it for another attempt
  // (EmailReceiverUnavailable when no e-mail could be taken now).
  virtual bool ReceiveMessage(const std::string& rcptTo, const std::string& rawEmail) = 0;
};
