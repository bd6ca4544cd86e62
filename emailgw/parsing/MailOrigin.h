#pragma once
// Where a received mail comes from, as far as an automatic answer to it is concerned (RFC 3834
// section 2, RFC 5321 4.5.5): its reverse path, whether a program sent it, and whether it is a
// mail system's notification about another message. Read from the mail's own header block
// (fields as the mail library reads them: MimeStructure.h), the first field of each name:
// - Return-Path: the final delivery's record of the envelope's reverse path (RFC 5321 4.4): the
//   gateway's SMTP listener puts one in front of every mail, a mailbox's server in front of the
//   mails a POP3 client fetches. "<>" (comments and blanks aside) is the null reverse path of a
//   bounce or another notification; otherwise its mailbox.
// - Auto-Submitted (RFC 3834 5): its keyword, lower-cased; "no", or none, is a person's mail.
// - Content-Type: multipart/report (RFC 6522) with its report-type, lower-cased:
//   "delivery-status" for a delivery status notification (RFC 3464), "disposition-notification"
//   for a message disposition notification (RFC 8098).
// Pure; any thread; a header block of any size is read once.

#include <optional>
#include <string>
#include <string_view>

namespace emailgw {

struct MailOrigin {
  // The Return-Path's mailbox as written ("" for the null reverse path); nullopt without one, or
  // when it holds no mailbox.
  std::optional<std::string> returnPath;
  std::string autoSubmitted;  // "" when there is none
  std::string reportType;     // "" unless the mail is a multipart/report

  bool NullReversePath() const { return returnPath && returnPath->empty(); }
  // A notification of a mail system or agent about a message (a bounce of a report among them).
  bool IsNotification() const {
    return reportType == "delivery-status" || reportType == "disposition-notification";
  }
  bool AutoSubmitted() const { return !autoSubmitted.empty() && autoSubmitted != "no"; }
  // Why the mail is a notification that must become neither an SMS nor be answered: "" when it
  // is none.
  std::string NotificationReason() const;
};

MailOrigin ReadMailOrigin(std::string_view raw);

}  // namespace emailgw
