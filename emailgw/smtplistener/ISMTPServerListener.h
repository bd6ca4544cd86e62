#pragma once
// What the SMTP listener calls back for every e-mail it receives.

#include <string>

#include "platform/com/HResult.h"

namespace emailgw::smtplistener {

// The listener's answer for an e-mail that can never be taken: the sender is told so (554).
inline constexpr HRESULT kEmailRefused = static_cast<HRESULT>(0x80040201);

class ISMTPServerListener {
 public:
  virtual ~ISMTPServerListener() = default;
  // recipients: the envelope's RCPT TO mailboxes as written, joined by ", " (an address list
  // that a quoted local part holding ',' or ';' does not break); message: the e-mail as
  // received (dot-unstuffed, line ends as sent), bytes unchanged, after the line
  // "Return-Path: <reverse path>" CRLF that the final delivery puts in front (RFC 5321 4.4;
  // "<>" for the null reverse path). A failed HRESULT means the
  // e-mail was not taken: the sender is told to try again later (451), or, with kEmailRefused,
  // that it never will be (554).
  // Called on the listener's session threads, possibly several at once.
  virtual HRESULT OnEmailReceived(const std::string& recipients, const std::string& message) = 0;
};

}  // namespace emailgw::smtplistener
