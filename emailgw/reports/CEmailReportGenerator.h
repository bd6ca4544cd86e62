#pragma once
// Sends the gateway's report e-mails: one of the seven templates of CEmailGWConfiguration
// (subject and body) with the tags "<PhoneNumber>", "<TextMessage>", "<ErrorMessage>",
// "<ErrorResolution>" and "<Transport>" filled, in that order, through the configured SMTP
// server (CEmailSender). A report whose Gen value is off is skipped. CR and LF in the subject
// and in the To and From lines become blanks, so that no value taken from an e-mail or an SMS
// can add a header; with EmailGWIncomingFixBareLFs every bare LF of the body becomes CR LF.
// A send failure is written to the event log and, with SetRethrowOnFailure(true), passed on; a
// refusal by the relay in the relay's own words ("The relay refused the report: 554 5.7.1 ...").
// The reports that answer an e-mail sender (job status 0-3, refusals 5 and 6) are automatic
// responses (RFC 3834): null reverse path, "Auto-Submitted: auto-replied", From as given. A
// received SMS forwarded (report 4) is the phone's message, to which a reply is meant to reach
// the phone: it keeps its reverse path and carries no Auto-Submitted.
// One thread at a time uses an object.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "foundation/mail/CEmailSender.h"
#include "foundation/mailbox/CMessageEndpoint.h"

class CEmailGWConfiguration;
class CLogFile;
class CReportMailQueue;

class CEmailReportGenerator {
 public:
  CEmailReportGenerator(CEmailGWConfiguration& config, CLogFile* log, EmailTimeouts timeouts = {});
  virtual ~CEmailReportGenerator();

  void SetRethrowOnFailure(bool rethrow) { m_bRethrow = rethrow; }
  // Ends a send in progress when requested (not owned; null: none).
  void SetStopRequest(const platform::sync::StopRequest* stop) { m_stop = stop; }
  // Reports then go to the queue (not owned) instead of out at once, with the trace log the
  // queue writes their lines to; no failure reaches this object then.
  void SetQueue(CReportMailQueue* queue, std::shared_ptr<CLogFile> log) {
    m_queue = queue;
    m_queueLog = std::move(log);
  }

  // A report's To names its recipient with at most this many characters of the name (the
  // width of the queue's SourceName), so that the report stays the size of what it says.
  static constexpr size_t kMaxRecipientName = 250;

  // The To line is FormatEmailAddress of the recipient's id and name (cut to
  // kMaxRecipientName characters). Its lines are folded within RFC 5322's 998 octets
  // (platform/mail/MimeMessage.h); an address longer than an SMTP path holds gets no report.
  void SendReport(int32_t index, const CMessageEndpoint& recipient, const std::string& from,
                  const std::string& phoneNumber, const std::u16string& text, int32_t handset,
                  const std::string& errorText, const std::string& adviceText);
  // SendReport with the job status's text as error text and no advice.
  void SendJobStatusReport(int32_t index, const CMessageEndpoint& recipient,
                           const std::string& from, const std::string& phoneNumber,
                           const std::u16string& text, int32_t handset, int32_t jobStatus);

  void BuildReport(const std::string& to, const std::string& from, const std::string& phoneNumber,
                   const std::u16string& text, int32_t handset, const std::string& subjectTemplate,
                   const std::string& bodyTemplate, const std::string& errorText,
                   const std::string& adviceText);
  void SendEmail(const std::string& to, const std::string& from, const std::u16string& body,
                 const std::string& subject);

  // "Message sent", "Message not sent, Invalid Number", ... for an EnumJobStatus value.
  static std::string JobStatusText(int32_t jobStatus);

  // In a catch block after sender.SendMessage threw: the failure as a report's failure is told.
  // A refusal by the relay is told in the relay's own words, whichever client heard it: a COM
  // error "The relay refused the report: " + its reply line (code and text), with the mail
  // layer's HRESULT (E_FAIL for the built-in client's); any other failure as it was thrown.
  static std::exception_ptr CurrentReportFailure(const CEmailSender& sender);

 private:
  CEmailGWConfiguration& m_config;
  CLogFile* m_log;
  EmailTimeouts m_timeouts;
  bool m_bRethrow = false;
  const platform::sync::StopRequest* m_stop = nullptr;
  CReportMailQueue* m_queue = nullptr;
  std::shared_ptr<CLogFile> m_queueLog;
  bool m_automaticResponse = false;  // the report being sent answers an e-mail's sender
};
