#pragma once
// What a mail connector hands each e-mail to: the e-mail-to-SMS processor.

#include <string>
#include <utility>

#include "platform/com/ComError.h"

// Thrown by a receiver that can take no e-mail now (the server cannot take messages): the
// e-mail is not at fault, and those behind it would fail alike.
// Unclassified: the failure's kind is not known (a database error whose class names neither an
// outage nor the values, as a trigger's or a driver's general error): it may be the e-mail's
// own. A connector that holds e-mails back tells the two apart by trying the next e-mail.
class EmailReceiverUnavailable : public platform::com::ComError {
 public:
  enum class Kind { kOutage, kUnclassified };
  explicit EmailReceiverUnavailable(HRESULT hr, std::string description = {},
                                    Kind kind = Kind::kOutage)
      : ComError(hr, std::move(description)), m_kind(kind) {}
  bool Unclassified() const { return m_kind == Kind::kUnclassified; }

 private:
  Kind m_kind;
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
