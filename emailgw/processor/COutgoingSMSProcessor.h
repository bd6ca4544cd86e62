#pragma once
// The e-mail-to-SMS worker. Its thread keeps one mail connector (POP3 or the own SMTP
// listener, by EmailGWOutgoingProtocol) while the direction is enabled, listening or polling
// only while the client library can take messages; every e-mail a connector obtains comes to
// ReceiveMessage, which parses it, checks the sender, finds the numbers (fixed list, the
// local parts of To and CC and the SMTP recipients, or the Subject), builds the text from the
// template and sends one SMS per number; the sender gets a report when nothing can be sent.
//
// An e-mail is taken (ReceiveMessage returns) only when its SMS jobs are with the server or in
// the queue table, or when it can never become an SMS: no number, a transport that does not
// exist or is not enabled for sending, a refused sender, a number or a text the server refuses;
// such an e-mail gets its report. A text longer than the server takes (kMaxPayloadLength) is
// never made whole (BoundedSmsText): the client object refuses it as the server would, or takes
// the start that fits (IEmailGWClient::CheckTextLength). While the server or the queue database
// cannot take messages, ReceiveMessage throws EmailReceiverUnavailable; when the queue database
// refuses this message (a constraint, a trigger: its SQLSTATE class, or a statement without a row
// that the database runs) or a send fails otherwise, it throws the failure itself, the e-mail's
// own. Either way the connector keeps the e-mail (451, or left in the mailbox). The numbers of an
// e-mail whose sends stopped part-way are remembered (by the e-mail's content), so that its next
// attempt sends only the rest. Reports to senders leave through a queue of their own
// (CReportMailQueue): an e-mail is answered without waiting for any report mail.
// Automatic answers keep to RFC 3834 (emailgw/parsing/MailOrigin.h): a mail system's
// notification (a null reverse path, a delivery status or disposition notification) is taken
// and becomes no SMS and gets no report; a mail a program sent (Auto-Submitted) gets no report;
// a report goes to the From's mailbox, else to the envelope's reverse path (Return-Path).
//
// Numbers are read as people write them (emailgw/text/PhoneNumberList.h): a Subject of words
// gives no number and the "no number" report; a part of the Subject's list that cannot be read
// as a number gets a report naming it, beside the SMS to the numbers that could be read.
//
// Status: the connector's, "Stopped" without one; esFailure "Internal Error" while the client
// object cannot be made (the next pass tries again).
// Thread rules: the worker and the connectors' threads meet in the client object (used by one
// thread at a time, under the client lock) and the connector (under the connector lock). The
// connector lock is never taken under the client lock: a status read holds it while the
// connector waits for an e-mail being handed over, which may wait for the client lock.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emailgw/connectors/CEmailProtocolConnector.h"
#include "emailgw/connectors/IEmailReceiver.h"
#include "emailgw/contacts/CSMSContact.h"
#include "emailgw/processor/CSMSProcessorBase.h"
#include "emailgw/processor/IEmailGWClient.h"
#include "emailgw/reports/CReportMailQueue.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/mail/CEmailSender.h"
#include "platform/mail/MailParser.h"

class CEmailFieldExtractor;
namespace emailgw {
struct MailOrigin;
}

struct OutgoingProcessorTimings {
  DWORD passWaitMs = 10000;
  EmailTimeouts mail;
  // Report mails: the first wait after a failure, and how long they are tried (unset:
  // EmailGWReportRetryHours).
  uint32_t reportFirstRetryMs = 30000;
  std::optional<std::chrono::milliseconds> reportGiveUpAfter;
};

class COutgoingSMSProcessor : public CSMSProcessorBase, public IEmailReceiver {
 public:
  COutgoingSMSProcessor(CEmailGWConfiguration& config, CConfigVelumoClientOnly& clientConfig,
                        CEmailGWAccessControl& accessControl, EmailGWClientFactory factory,
                        OutgoingProcessorTimings timings = {});
  ~COutgoingSMSProcessor() override;

  // The worker thread and the report queue start together; a stop ends both.
  void Start() override;
  void SignalStop() override;

  EnumEngineStatus GetStatus() override;
  std::string GetStateMessage() override;

  // False only when EmailGWPop3MatchGWAddr is on and the e-mail is not to the gateway. Throws
  // when the e-mail could not be taken now (see above).
  bool ReceiveMessage(const std::string& rcptTo, const std::string& rawEmail) override;

  // The numbers of a list (emailgw::ReadPhoneNumberList: ',', ';', "and", "or" between
  // numbers; pieces with letters give none unless one number stands among the words).
  static std::vector<CSMSContact> ExtractPhoneNumberList(const std::string& text);
  // The numbers of the local parts of an address list's mailboxes, read as the mail library
  // reads the list (emailgw/parsing/MailboxCount.h), each with its address and name; a local
  // part is read as a list (emailgw::ReadLocalPartNumbers), its unreadable pieces added to
  // `unreadable` (when given) once each. The reading stops after `limit` + 1 numbers.
  static std::vector<CSMSContact> ExtractPhoneNumberListFromEmailAddr(
      const std::string& text, size_t limit = std::string::npos,
      std::vector<std::string>* unreadable = nullptr);
  // Appends the contacts of `more` whose number is not in `list`; answers how many.
  static size_t MergeUniqueContacts(std::vector<CSMSContact>& list,
                                    const std::vector<CSMSContact>& more);

 protected:
  DWORD Run() override;

 private:
  IEmailGWClient& GetVelumoClient();
  void ResetVelumoClient();
  void SetClientFailed(bool failed);
  void CreateProtocolConnector();
  void ResetProtocolConnector();
  bool IsCurrentProtocolConnectorCorrect();
  void Pass();
  // What one e-mail asks to send: its numbers, transport, sender, addressee and SMS text.
  struct OutgoingMail {
    std::vector<CSMSContact> recipients;
    std::vector<std::string> unreadable;  // pieces of the Subject or local parts that are no number
    bool tooManyNumbers = false;          // more than the numbers read from one e-mail
    std::string transport;                // the Subject's Transport parameter
    int32_t handset = 0;
    std::vector<platform::mail::MailAddress> senders;
    CMessageEndpoint source;
    // Whom its reports go to (ReportRecipient): empty for none.
    CMessageEndpoint reportTo;
    // The reports' From: the address the mail was written to that is the gateway's own
    // (OwnDestination), found when a report needs it (a To of millions of addresses is not
    // read once more for a mail that gets none).
    std::function<CMessageEndpoint()> findDestination;
    mutable std::optional<CMessageEndpoint> destination;
    const CMessageEndpoint& Destination() const {
      if (!destination) destination = findDestination ? findDestination() : CMessageEndpoint();
      return *destination;
    }
    // The SMS text in UTF-8, at most what the server takes (BoundedSmsText); the rest is
    // measured.
    std::string text;
    size_t textUtf8Bytes = 0;     // of the whole text
    size_t textUtf16Units = 0;    // of the whole text
    bool unicode = false;         // a character outside the GSM alphabet
    bool blank = false;
    bool textUnreadable = false;  // its text cannot be told from its MIME structure
    bool onlyData = false;        // no text, only parts that are none (an image, a file)
    bool textGiven = false;       // the text went with its last send (SendToRecipients)
    // The bytes the server counts of the whole text: UTF-8, or the Unicode form's hex digits.
    static constexpr size_t kHexDigitsPerUnit = 4;  // UnicodeToHex
    size_t PayloadBytes(bool asUnicode) const;
  };
  // Both take the e-mail's text body.
  void Handle(const std::string& rcptTo, const std::string& rawEmail, CEmailFieldExtractor& email);
  // The mail refers to `rcptTo` and `email` (its Destination is read from them when asked):
  // both outlive it.
  OutgoingMail ReadMail(const std::string& rcptTo, CEmailFieldExtractor& email);
  // The SMS text of `mail` (read by ReadMail up to its sender) and its measures.
  void MakeText(CEmailFieldExtractor& email, OutgoingMail& mail);
  // An e-mail that can never become an SMS (a refused sender, no number, a transport that cannot
  // send) gets its report: true then.
  bool AnswerUnsendable(const OutgoingMail& mail);
  // The client, ready to take messages; EmailReceiverUnavailable when it cannot. Under the
  // client lock.
  IEmailGWClient& ReadyClient();
  // One SMS per number not yet `handed` over; the numbers the server refuses go to `refused`,
  // a message the queue table refuses for its values to `unstorable`. Throws when the e-mail
  // cannot be taken now. The last send takes the mail's text, unless a report after the sends
  // quotes it anyway (textGiven).
  void SendToRecipients(IEmailGWClient& client, OutgoingMail& mail, std::set<std::string>& handed,
                        std::vector<std::pair<std::string, std::string>>& refused,
                        std::optional<CDatabase_com_error>& unstorable);
  // Whether the queue database refused the message for its own values (SQLSTATE class, else
  // a statement of the queue table without a row tried on a connection of its own), not
  // because it cannot take any message now.
  bool RefusedForItsValues(const CDatabase_com_error& e);
  // The texts of a report on a transport that cannot send; empty when it can. Throws when the
  // configuration cannot be read.
  bool TransportRefusal(const std::string& parameter, int32_t handset, std::string& error,
                        std::string& resolution);
  // The numbers of the e-mail; `unreadable` gets the parts of the Subject's list, or of the
  // local parts, that are no number, `tooMany` whether the e-mail names more numbers than are read from one.
  std::vector<CSMSContact> CollectRecipients(const CEmailFieldExtractor& email,
                                             const std::string& rcptTo,
                                             std::vector<std::string>& unreadable, bool& tooMany);
  // Each mailbox of an address field as the mail library reads it, one at a time, until visit
  // answers false; one written longer than emailgw::kMaxMailboxText is read without its name
  // (emailgw::BoundedMailbox).
  static void ForEachAddress(std::string_view field,
                             const std::function<bool(const platform::mail::MailAddress&)>& visit);
  // The first address of the To, the CC and the envelope's recipients that is the gateway's own:
  // `EmailGWEmailAddr` in any case, or, where the gateway's addresses carry numbers (its
  // '*', or number insertion with numbers read from To addresses), an address at its domain
  // whose local part is a number. Its address only; empty when there is none.
  CMessageEndpoint OwnDestination(const CEmailFieldExtractor& email, const std::string& rcptTo);
  // A mail system's notification (a bounce, RFC 5321 4.5.5; a delivery status or disposition
  // notification) becomes no SMS and gets no report (RFC 3834 2): traced and said in the event
  // log, and true then.
  bool SetAsideNotification(const emailgw::MailOrigin& origin, const CEmailFieldExtractor& email);
  // The reports' recipient: the From's mailbox, else, when no SMTP path can carry it, the
  // envelope's reverse path (the Return-Path); none for a mail a program sent (RFC 3834 2:
  // Auto-Submitted other than "no").
  CMessageEndpoint ReportRecipient(const OutgoingMail& mail, const emailgw::MailOrigin& origin);
  void RememberPartlySent(size_t key, const std::set<std::string>& numbers);
  // The report (5) and the event-log warning on a message the queue table refused for its
  // values: the numbers not handed over can never get it.
  void ReportUnstorable(const CMessageEndpoint& source, const CMessageEndpoint& reportTo,
                        const CMessageEndpoint& destination,
                        const std::vector<CSMSContact>& recipients,
                        const std::set<std::string>& handed, const std::string& text,
                        int32_t handset, const CDatabase_com_error& error);
  void SendSubmissionFailureReport(const CMessageEndpoint& source,
                                   const CMessageEndpoint& destination, const std::string& text);
  void SendSubmissionErrorReport(const CMessageEndpoint& source,
                                 const CMessageEndpoint& destination,
                                 const std::string& phoneNumber, const std::string& text,
                                 int32_t handset, const std::string& error,
                                 const std::string& resolution);
  // Report 5 naming the parts of the Subject's number list that got no SMS.
  void SendUnreadableNumbersReport(const CMessageEndpoint& source,
                                   const CMessageEndpoint& destination,
                                   const std::vector<std::string>& unreadable,
                                   const std::string& text);
  void SendAccessControlRejectionReport(const CMessageEndpoint& source,
                                        const CMessageEndpoint& destination,
                                        const std::string& text);
  void DumpRawEmail(const std::string& rcptTo, const std::string& rawEmail);

  EmailGWClientFactory m_factory;
  OutgoingProcessorTimings m_timings;
  std::recursive_mutex m_clientLock;
  std::unique_ptr<IEmailGWClient> m_client;
  std::mutex m_connectorLock;
  std::unique_ptr<CEmailProtocolConnector> m_connector;
  bool m_clientFailed = false;  // under m_connectorLock
  // The numbers already handed over of e-mails whose sends stopped part-way, by the e-mail's
  // content; the oldest are forgotten first. Under m_clientLock.
  std::deque<std::pair<size_t, std::set<std::string>>> m_partlySent;
  // The reports to senders leave through it, so that no e-mail waits for another's report.
  CReportMailQueue m_reports;
};
