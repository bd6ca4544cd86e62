// What one e-mail asks of COutgoingSMSProcessor: its numbers, transport, sender, addressee and
// SMS text, and whether it can ever become an SMS.
#include <strings.h>

#include <algorithm>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "emailgw/parsing/MailOrigin.h"
#include "emailgw/parsing/MailboxCount.h"
#include "emailgw/processor/BoundedSmsText.h"
#include "emailgw/processor/COutgoingSMSProcessor.h"
#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "emailgw/text/PhoneNumberList.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "gsm/pdu/SubmitParts.h"
#include "platform/mail/MailAddress.h"
#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"

namespace {

// At most this many numbers are read from one e-mail: one naming more gets report 5 and no SMS
// (a To of half a million numbers held 130 MB, and a CC as long compared each with each).
constexpr size_t kMaxRecipients = 1000;
constexpr int32_t kMaxHandset = 8;
constexpr size_t kMaxLocalPartOctets = 64;

}  // namespace

std::vector<CSMSContact> COutgoingSMSProcessor::ExtractPhoneNumberList(const std::string& text) {
  std::vector<CSMSContact> contacts;
  for (std::string& number : emailgw::ReadPhoneNumberList(text).numbers)
    contacts.emplace_back(std::move(number));
  return contacts;
}

std::vector<CSMSContact> COutgoingSMSProcessor::ExtractPhoneNumberListFromEmailAddr(
    const std::string& text, size_t limit, std::vector<std::string>* unreadable) {
  std::vector<CSMSContact> contacts;
  // The mailboxes as the mail library reads the field (a group's members, whatever separates
  // them; they were split at ',' and ';'), one at a time: a field of a million addresses is not
  // split into a million strings first. The numbers are in the local part's value (a quoted
  // "0770 900123" included), read as the Subject's list is: two numbers never become one.
  ForEachAddress(text, [&](const platform::mail::MailAddress& address) {
    if (address.domain.empty()) return true;
    emailgw::PhoneNumberList read = emailgw::ReadLocalPartNumbers(address.localPart, limit);
    for (std::string& number : read.numbers) {
      contacts.emplace_back(std::move(number),
                            CMessageEndpoint(stEmailGateway, address.address, address.name));
    }
    for (std::string& piece : read.unreadable) {
      if (unreadable && unreadable->size() < limit &&
          std::find(unreadable->begin(), unreadable->end(), piece) == unreadable->end())
        unreadable->push_back(std::move(piece));
    }
    return contacts.size() <= limit;
  });
  return contacts;
}

void COutgoingSMSProcessor::ForEachAddress(
    std::string_view field, const std::function<bool(const platform::mail::MailAddress&)>& visit) {
  emailgw::ForEachMailbox(field, [&](std::string_view mailbox) {
    const std::vector<platform::mail::MailAddress> read =
        platform::mail::ParseAddressList(emailgw::BoundedMailbox(mailbox));
    return read.empty() || visit(read.front());
  });
}

CMessageEndpoint COutgoingSMSProcessor::OwnDestination(const CEmailFieldExtractor& email,
                                                       const std::string& rcptTo) {
  const std::optional<platform::mail::MailAddress> own =
      platform::mail::ReadMailboxText(m_config.GetEmailAddr());
  if (!own || own->domain.empty()) return {};
  // The gateway's addresses carry a number where its From addresses do (DetermineFromAddr).
  const bool numbered = own->localPart == "*" || (m_config.GetEmailAddrInsertNumber() &&
                                                  m_config.GetOutgoingExtractNumberFromToAddr());
  const auto sameText = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  };
  const auto isOwn = [&](const platform::mail::MailAddress& address) {
    if (!sameText(address.asciiDomain, own->asciiDomain)) return false;
    if (sameText(address.localPart, own->localPart)) return true;
    // A local part longer than SMTP allows (RFC 5321 4.5.3.1.1) is none of the gateway's.
    return numbered && address.localPart.size() <= kMaxLocalPartOctets &&
           !emailgw::NumberOfPiece(address.localPart).empty();
  };
  std::string found;
  for (const std::string* field : {&email.GetTo(), &email.GetCC(), &rcptTo}) {
    size_t read = 0;
    ForEachAddress(*field, [&](const platform::mail::MailAddress& address) {
      if (isOwn(address)) found = address.address;
      return found.empty() && ++read < kMaxRecipients;
    });
    if (!found.empty()) break;
  }
  if (found.empty()) return {};
  return CMessageEndpoint(stEmailGateway, found, "");
}

size_t COutgoingSMSProcessor::MergeUniqueContacts(std::vector<CSMSContact>& list,
                                                  const std::vector<CSMSContact>& more) {
  size_t added = 0;
  for (const CSMSContact& contact : more) {
    const bool known = std::any_of(list.begin(), list.end(), [&](const CSMSContact& c) {
      return c.GetPhoneNumber() == contact.GetPhoneNumber();
    });
    if (!known) {
      list.push_back(contact);
      ++added;
    }
  }
  return added;
}

std::vector<CSMSContact> COutgoingSMSProcessor::CollectRecipients(
    const CEmailFieldExtractor& email, const std::string& rcptTo,
    std::vector<std::string>& unreadable, bool& tooMany) {
  std::vector<CSMSContact> recipients;
  if (m_config.GetOutgoingFixedNumberRouting()) {
    Trace("TR: Using Fixed Number Routing");
    return ExtractPhoneNumberList(m_config.GetOutgoingFixedNumber());
  }
  if (m_config.GetOutgoingExtractNumberFromToAddr()) {
    Trace("TR: Extracting Destination Numbers from email To address");
    if (m_config.GetOutgoingExtractNumberFromToField()) {
      recipients = ExtractPhoneNumberListFromEmailAddr(email.GetTo(), kMaxRecipients, &unreadable);
      Trace("TR: " + std::to_string(recipients.size()) +
            " number(s) found in email body's TO field");
    } else {
      Trace("TR: Configured to ignore email's TO field");
    }
    if (m_config.GetOutgoingExtractNumberFromCCAddr()) {
      Trace("TR: Extracting Destination Numbers from email CC address");
      const auto cc =
          ExtractPhoneNumberListFromEmailAddr(email.GetCC(), kMaxRecipients, &unreadable);
      const size_t n = MergeUniqueContacts(recipients, cc);
      Trace("TR: " + std::to_string(n) + " (out of " + std::to_string(cc.size()) +
            ") new unique number(s) found in email body's CC field");
      tooMany = tooMany || cc.size() > kMaxRecipients;
    } else {
      Trace("TR: Configured to ignore email's CC field");
    }
    if (!rcptTo.empty()) {
      Trace("TR: Processing RCPT TO list: " + rcptTo);
      // The listener writes the envelope's recipients as an address list.
      const std::vector<CSMSContact> envelope =
          ExtractPhoneNumberListFromEmailAddr(rcptTo, kMaxRecipients, &unreadable);
      const size_t n = MergeUniqueContacts(recipients, envelope);
      Trace("TR: " + std::to_string(n) + " (out of " + std::to_string(envelope.size()) +
            ") new unique number(s) found in the SMTP 'RCPT TO' list");
    }
    Trace("TR: Total of " + std::to_string(recipients.size()) + " recipient number(s) found");
    tooMany = tooMany || recipients.size() > kMaxRecipients;
    return recipients;
  }
  Trace("TR: Extracting Destination Numbers from email Subject");
  const std::optional<emailgw::PhoneNumberList> listed =
      emailgw::ReadSubjectToList(email.GetSubject(), kMaxRecipients);
  emailgw::PhoneNumberList read =
      listed ? *listed
             : emailgw::ReadPhoneNumberList(email.GetSubject(), emailgw::kMaxNumberDigits,
                                            kMaxRecipients);
  for (std::string& number : read.numbers) recipients.emplace_back(std::move(number));
  unreadable = std::move(read.unreadable);
  tooMany = read.overLimit;
  return recipients;
}

bool COutgoingSMSProcessor::TransportRefusal(const std::string& parameter, int32_t handset,
                                             std::string& error, std::string& resolution) {
  resolution =
      "To correct this problem name a transport that is enabled for sending in the email's "
      "Subject (e.g. Transport:1), or leave the Transport parameter out.";
  if (handset < 0 || handset > kMaxHandset) {
    // A line of what was written at most (a Subject of 10 MiB may be one Transport value).
    error = "Transport " + emailgw::QuoteUnreadable({parameter}).pieces +
            " does not exist: transports are numbered 1 to " + std::to_string(kMaxHandset) + ".";
    return true;
  }
  if (handset == 0) return false;
  // A job for a slot that never sends would wait in the queue for ever.
  std::string errorText;
  CConfigVelumoTransport slot(errorText);
  slot.Load(handset);
  if (slot.IsEnabled() && slot.IsOutgoing()) return false;
  error = "Transport " + std::to_string(handset) + " is not enabled for sending.";
  return true;
}

COutgoingSMSProcessor::OutgoingMail COutgoingSMSProcessor::ReadMail(const std::string& rcptTo,
                                                                    CEmailFieldExtractor& email) {
  OutgoingMail mail;
  mail.recipients = CollectRecipients(email, rcptTo, mail.unreadable, mail.tooManyNumbers);
  Trace("TR: Attempting to extract Transport parameter from email Subject");
  mail.transport = GetSubjectParameter(email.GetSubject(), "Transport");
  if (!mail.transport.empty()) mail.handset = std::atoi(mail.transport.c_str());
  // The sender is the address itself, never its display name (which may look like another
  // address): for the SMS, the access check, the reports and the contacts alike.
  // A From of more mailboxes than any sender writes is read as none (an unknown sender): the
  // mail library builds an object for each (a From of a million took it 570 MB).
  mail.senders = email.GetSenders();
  mail.source = CMessageEndpoint(stEmailGateway,
                                 mail.senders.empty() ? std::string() : mail.senders[0].address,
                                 mail.senders.empty() ? std::string() : mail.senders[0].name);
  if (Log()) {
    Trace("TR: Source EndPoint is " + email.GetFrom() + " ( " + mail.source.GetId() + ", " +
          mail.source.GetName() + " )");
  }
  // The address the mail was written to, as the reports' From: one of the gateway's own, never
  // a field of the mail (a To of 1,001 numbers made a From of 43 KB, of anyone's choosing).
  mail.findDestination = [this, &email, &rcptTo] { return OwnDestination(email, rcptTo); };
  if (Log()) {
    Trace("TR: Destination EndPoint is " + email.GetTo() + " ( " + mail.Destination().GetId() +
          ", " + mail.Destination().GetName() + " )");
  }

  mail.textUnreadable = email.TextUnreadable();
  mail.onlyData = email.OnlyData();
  MakeText(email, mail);
  return mail;
}

void COutgoingSMSProcessor::MakeText(CEmailFieldExtractor& email, OutgoingMail& mail) {
  Trace("TR: Calling GenerateSMSMessage");
  const std::string& from = mail.senders.empty() ? email.GetFrom() : mail.source.GetId();
  // The body's trailing blanks and line breaks would only cost characters (a no-break space
  // made the SMS Unicode). The values are read where they lie and the body taken from the
  // e-mail; the text is kept only up to what the server takes (a text of 10 MiB was converted
  // and copied whole five times over before the server refused it), and measured whole.
  std::string body = email.TakeTextBody();
  body.resize(platform::text::LengthWithoutTrailingBlanks(std::string_view(body)));
  using Value = CEmailGWSMSMessageContentGenerator::Value;
  BoundedSmsText text(kMaxPayloadLength);
  CEmailGWSMSMessageContentGenerator().GenerateSMSText(
      NarrowToWide(m_config.GetOutgoingSMSTemplate()), Value::FromUtf8(from),
      Value::FromUtf8(email.GetSubject()), Value::FromUtf8(body),
      [&text](std::u16string_view piece) { text.Append(piece); });
  mail.textUtf8Bytes = text.Utf8Bytes();
  mail.textUtf16Units = text.Utf16Units();
  // Decided on what the SMS holds: a Subject or sender the template shows counts too.
  mail.unicode = text.NeedsUnicode();
  mail.blank = text.IsBlank();
  mail.text = text.Take();
  mail.textGiven = false;
}

size_t COutgoingSMSProcessor::OutgoingMail::PayloadBytes(bool asUnicode) const {
  return asUnicode ? kHexDigitsPerUnit * textUtf16Units : textUtf8Bytes;
}

bool COutgoingSMSProcessor::AnswerUnsendable(const OutgoingMail& mail) {
  // Every sender of a From with several must pass.
  bool allowed = m_accessControl.IsAllowed(mail.source.GetId());
  std::string refusedSender = mail.source.GetId();
  for (const platform::mail::MailAddress& sender : mail.senders) {
    if (allowed && !m_accessControl.IsAllowed(sender.address)) {
      allowed = false;
      refusedSender = sender.address;
    }
  }
  if (!allowed) {
    Trace("TR: Email rejected by access control (" + refusedSender + ")");
    SendAccessControlRejectionReport(mail.reportTo, mail.Destination(), mail.text);
    return true;
  }
  if (mail.tooManyNumbers) {
    Trace("TR: More than " + std::to_string(kMaxRecipients) +
          " phone numbers, sending failure report");
    SendSubmissionErrorReport(mail.reportTo, mail.Destination(), "<Unknown>", mail.text,
                              mail.handset,
                              "No text message was sent: the email names more than " +
                                  std::to_string(kMaxRecipients) + " phone numbers.",
                              "To correct this problem send the message to at most " +
                                  std::to_string(kMaxRecipients) + " numbers in one email.");
    return true;
  }
  if (mail.recipients.empty() && !mail.unreadable.empty()) {
    Trace("TR: No Phone numbers read, sending failure report");
    SendUnreadableNumbersReport(mail.reportTo, mail.Destination(), mail.unreadable, mail.text);
    return true;
  }
  if (mail.recipients.empty()) {
    Trace("TR: No Phone numbers specified, sending failure report");
    SendSubmissionFailureReport(mail.reportTo, mail.Destination(), mail.text);
    return true;
  }
  // A mail whose text cannot be read is told so (never its MIME as the SMS; it was told it held
  // no text). A blank SMS tells its recipients nothing (no-break, em or ideographic spaces
  // neither). A mail of only an image or a file would be an SMS of its bytes, or of its Subject
  // alone.
  if (mail.textUnreadable) {
    Trace("TR: The email's text cannot be read, sending failure report");
    SendSubmissionErrorReport(
        mail.reportTo, mail.Destination(), "<Unknown>", mail.text, mail.handset,
        "No text message was sent: the email's text cannot be read.",
        "To correct this problem send the message as plain text in the email's body.");
    return true;
  }
  if (mail.onlyData || mail.blank) {
    Trace(mail.onlyData ? "TR: The email holds no text, only files, sending failure report"
                        : "TR: No text to send, sending failure report");
    SendSubmissionErrorReport(mail.reportTo, mail.Destination(), "<Unknown>", mail.text, mail.handset,
                              "No text message was sent: the email holds no text to send.",
                              "To correct this problem write the message in the email's body.");
    return true;
  }
  if (std::string error, resolution;
      TransportRefusal(mail.transport, mail.handset, error, resolution)) {
    Trace("TR: " + error + " Sending failure report");
    SendSubmissionErrorReport(mail.reportTo, mail.Destination(), "<Unknown>", mail.text,
                              mail.handset, error, resolution);
    return true;
  }
  return false;
}

bool COutgoingSMSProcessor::SetAsideNotification(const emailgw::MailOrigin& origin,
                                                 const CEmailFieldExtractor& email) {
  const std::string why = origin.NotificationReason();
  if (why.empty()) return false;
  Trace("TR: Email set aside (no SMS, no report): " + why);
  // A line of each field at most: a field of a hostile mail may be megabytes long.
  const auto cut = [](const std::string& field) {
    constexpr size_t kShown = 200;
    return field.size() <= kShown ? field : field.substr(0, kShown) + "...";
  };
  WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, "COutgoingSMSProcessor::ReceiveMessage",
                         "The e-mail from '" + cut(email.GetFrom()) + "' to '" +
                             cut(email.GetTo()) + "' (Subject '" + cut(email.GetSubject()) +
                             "') is set aside: " + why +
                             ". A mail system's notification becomes no SMS and gets no report.");
  return true;
}

CMessageEndpoint COutgoingSMSProcessor::ReportRecipient(const OutgoingMail& mail,
                                                        const emailgw::MailOrigin& origin) {
  if (origin.AutoSubmitted()) {
    Trace("TR: No report answers this email: a program sent it (Auto-Submitted: " +
          origin.autoSubmitted + ")");
    return {};
  }
  const bool fromWritable = !mail.senders.empty() && !mail.source.GetId().empty() &&
                            platform::mail::RecipientPath(mail.senders[0]).fault.empty();
  if (fromWritable || !origin.returnPath || origin.returnPath->empty()) return mail.source;
  Trace("TR: Reports go to the envelope's reverse path " + *origin.returnPath +
        ": the From holds no address they can go to");
  return CMessageEndpoint(stEmailGateway, *origin.returnPath, mail.source.GetName());
}
