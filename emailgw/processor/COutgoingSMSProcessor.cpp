#include "emailgw/processor/COutgoingSMSProcessor.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CPop3ProtocolConnector.h"
#include "emailgw/connectors/CSmtpProtocolConnector.h"
#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "emailgw/reports/CEmailReportGenerator.h"
#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "emailgw/text/PhoneNumberList.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "platform/com/ComError.h"
#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"

namespace {

constexpr const char* kReceive = "COutgoingSMSProcessor::ReceiveMessage";
// At most this many numbers are read from one e-mail: one naming more gets report 5 and no SMS
// (a To of half a million numbers held 130 MB, and a CC as long compared each with each).
constexpr size_t kMaxRecipients = 1000;
constexpr int32_t kMaxHandset = 8;

std::string Upper(std::string text) { return ToUpperInPlace(text); }

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

COutgoingSMSProcessor::COutgoingSMSProcessor(CEmailGWConfiguration& config,
                                             CConfigVelumoClientOnly& clientConfig,
                                             CEmailGWAccessControl& accessControl,
                                             EmailGWClientFactory factory,
                                             OutgoingProcessorTimings timings)
    : CSMSProcessorBase(config, clientConfig, accessControl),
      m_factory(std::move(factory)),
      m_timings(timings),
      m_reports(config, ReportQueueOptions{100, timings.reportAttempts, timings.reportRetryWaitMs,
                                           timings.mail}) {}

COutgoingSMSProcessor::~COutgoingSMSProcessor() {
  EndThread();
  ResetProtocolConnector();
  m_reports.Stop();
}

void COutgoingSMSProcessor::Start() {
  m_reports.Restart();
  CSMSProcessorBase::Start();
}

void COutgoingSMSProcessor::SignalStop() {
  m_reports.SignalStop();
  CSMSProcessorBase::SignalStop();
}

EnumEngineStatus COutgoingSMSProcessor::GetStatus() {
  std::lock_guard lock(m_connectorLock);
  if (m_clientFailed) return esFailure;
  return m_connector ? m_connector->GetStatus() : esStopped;
}

std::string COutgoingSMSProcessor::GetStateMessage() {
  std::lock_guard lock(m_connectorLock);
  if (m_clientFailed) return "Internal Error";
  return m_connector ? m_connector->GetStateMessage() : "Stopped";
}

IEmailGWClient& COutgoingSMSProcessor::GetVelumoClient() {
  std::lock_guard lock(m_clientLock);
  Trace("TR: COutgoingSMSProcessor::GetVelumoClient Entry");
  if (!m_client) {
    Trace("TR: Creating new VelumoClient Instance");
    m_client = m_factory();
  }
  Trace("TR: Intialising VelumoClient");
  m_client->SetSourceType(stEmailGateway);
  Trace("TR: COutgoingSMSProcessor::GetVelumoClient Exit");
  return *m_client;
}

void COutgoingSMSProcessor::SetClientFailed(bool failed) {
  std::lock_guard status(m_connectorLock);
  m_clientFailed = failed;
}

void COutgoingSMSProcessor::ResetVelumoClient() {
  std::lock_guard lock(m_clientLock);
  Trace("TR: COutgoingSMSProcessor::ResetVelumoClient Entry");
  m_client.reset();
  Trace("TR: COutgoingSMSProcessor::ResetVelumoClient Exit");
}

void COutgoingSMSProcessor::CreateProtocolConnector() {
  const std::string protocol = Upper(m_config.GetOutgoingProtocol());
  std::unique_ptr<CEmailProtocolConnector> connector;
  if (protocol == "POP3") {
    connector = std::make_unique<CPop3ProtocolConnector>(m_config);
  } else if (protocol == "SMTP") {
    connector = std::make_unique<CSmtpProtocolConnector>(m_config);
  } else {
    ThrowCOMError(E_FAIL, "EmailGWOutgoingProtocol invalid value");
  }
  connector->SetEmailReceiver(this);
  std::unique_ptr<CEmailProtocolConnector> old;
  {
    std::lock_guard lock(m_connectorLock);
    old = std::move(m_connector);
    m_connector = std::move(connector);
  }
}

void COutgoingSMSProcessor::ResetProtocolConnector() {
  std::unique_ptr<CEmailProtocolConnector> old;
  {
    std::lock_guard lock(m_connectorLock);
    old = std::move(m_connector);
  }
  // Deleted outside the lock: its stop waits for an e-mail being handed over.
}

bool COutgoingSMSProcessor::IsCurrentProtocolConnectorCorrect() {
  const std::string protocol = Upper(m_config.GetOutgoingProtocol());
  std::lock_guard lock(m_connectorLock);
  if (protocol == "POP3") return dynamic_cast<CPop3ProtocolConnector*>(m_connector.get());
  if (protocol == "SMTP") return dynamic_cast<CSmtpProtocolConnector*>(m_connector.get());
  return false;
}

// Reports under the thread body's known name, WorkerThread.
DWORD COutgoingSMSProcessor::Run() {
  CallWithEventLogLadder("COutgoingSMSProcessor::WorkerThread", [&] {
    SetLogging(m_config.GetOutgoingEnableLogging(), m_config.GetOutgoingLogFilePath());
    do {
      CallWithEventLogLadder("COutgoingSMSProcessor::WorkerThread", [&] { Pass(); });
    } while (!WaitForStopSignal(m_timings.passWaitMs));
  });
  ResetProtocolConnector();
  return 0;
}

void COutgoingSMSProcessor::Pass() {
  SetLogging(m_config.GetOutgoingEnableLogging(), m_config.GetOutgoingLogFilePath());
  bool ready = false;
  try {
    std::lock_guard lock(m_clientLock);
    ready = GetVelumoClient().IsReadyToSend();
  } catch (...) {
    // Shown as a failure until a pass makes a client object again.
    ResetVelumoClient();
    const bool failed = m_config.GetOutgoingEnabled();
    SetClientFailed(failed);
    if (failed) throw;
    ResetProtocolConnector();
    return;
  }
  // Not under the client lock: a status read holds the connector lock while it waits for the
  // connector, whose handover may be waiting for the client lock.
  SetClientFailed(false);
  // Only this thread replaces the connector; the lock guards it against the status readers.
  try {
    if (!m_config.GetOutgoingEnabled()) {
      ResetProtocolConnector();
      return;
    }
    if (!m_connector) CreateProtocolConnector();
    if (ready) {
      if (!IsCurrentProtocolConnectorCorrect() || m_connector->ConfigurationChanged()) {
        ResetProtocolConnector();
        CreateProtocolConnector();
      } else if (!m_connector->IsIncomingRunning()) {
        m_connector->StartIncoming();
      }
    } else if (m_connector->IsIncomingRunning()) {
      m_connector->StopIncoming();
    }
  } catch (...) {
    ResetVelumoClient();
  }
}

std::vector<CSMSContact> COutgoingSMSProcessor::ExtractPhoneNumberList(const std::string& text) {
  std::vector<CSMSContact> contacts;
  for (std::string& number : emailgw::ReadPhoneNumberList(text).numbers)
    contacts.emplace_back(std::move(number));
  return contacts;
}

std::vector<CSMSContact> COutgoingSMSProcessor::ExtractPhoneNumberListFromEmailAddr(
    const std::string& text, size_t limit) {
  std::vector<CSMSContact> contacts;
  // Piece by piece: a field of a million addresses is not split into a million strings first.
  for (size_t start = 0; start <= text.size() && contacts.size() <= limit;) {
    const size_t end = std::min(text.find_first_of(",;", start), text.size());
    std::string address, name;
    SplitEmailAddress(text.substr(start, end - start), address, name);
    start = end + 1;
    const size_t at = address.find('@');
    if (at == std::string::npos) continue;
    if (std::string number = emailgw::NumberOfPiece(address.substr(0, at)); !number.empty()) {
      contacts.emplace_back(number, CMessageEndpoint(stEmailGateway, address, name));
    }
  }
  return contacts;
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

bool COutgoingSMSProcessor::NeedsUnicode(const std::u16string& text) {
  // The GSM default alphabet and its extension, by character.
  static const std::u16string kGsm =
      u"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
      u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà"
      u"\f^{}\\[~]|€";
  return std::any_of(text.begin(), text.end(), [](char16_t c) {
    // Characters without a Windows-1252 form (the Greek capitals) do not count as GSM here.
    if (c > 255 && c != u'€') return true;
    return kGsm.find(c) == std::u16string::npos;
  });
}

void COutgoingSMSProcessor::DumpRawEmail(const std::string& rcptTo, const std::string& rawEmail) {
  CMutexLock lock(m_logMutex);  // the dump's lines stay together
  if (!Log()) return;
  Trace("TR: Email Raw Dump Start ========================");
  Trace("TR: RcptToList: " + rcptTo);
  Trace("TR: Email Raw Contents:");
  size_t start = 0;
  while (start <= rawEmail.size()) {
    const size_t end = rawEmail.find('\n', start);
    Trace("TR: " +
          rawEmail.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Trace("TR: Email Raw Dump End ==========================");
}

bool COutgoingSMSProcessor::ReceiveMessage(const std::string& rcptTo, const std::string& rawEmail) {
  // Held to the end: the worker may switch logging meanwhile.
  const std::shared_ptr<CLogFile> log = Log();
  Trace("TR: COutgoingSMSProcessor::ReceiveMessage Entry");
  if (Upper(m_config.GetOutgoingProtocol()) == "SMTP") {
    CallWithLogFileLadder(log.get(), "COutgoingSMSProcessor::ReceiveMessage (Email Logging)",
                          [&] { DumpRawEmail(rcptTo, rawEmail); });
  }
  Trace("TR: Extract email fields started");
  CEmailFieldExtractor email(rawEmail, log.get());
  Trace("TR: Extract email fields complete");
  if (m_config.GetPop3MatchGWAddr() &&
      Upper(Trimmed(email.GetTo())) != Upper(m_config.GetEmailAddr())) {
    return false;
  }
  try {
    CallWithLogFileLadder(log.get(), kReceive, [&] { Handle(rcptTo, rawEmail, email); });
  } catch (...) {
    // Not taken: the connector keeps the e-mail for another attempt and reports the failure.
    ResetVelumoClient();
    Trace("TR: Email not taken, it waits for another attempt");
    throw;
  }
  Trace("TR: COutgoingSMSProcessor::ReceiveMessage Exit");
  return true;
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
      recipients = ExtractPhoneNumberListFromEmailAddr(email.GetTo(), kMaxRecipients);
      Trace("TR: " + std::to_string(recipients.size()) +
            " number(s) found in email body's TO field");
    } else {
      Trace("TR: Configured to ignore email's TO field");
    }
    if (m_config.GetOutgoingExtractNumberFromCCAddr()) {
      Trace("TR: Extracting Destination Numbers from email CC address");
      const auto cc = ExtractPhoneNumberListFromEmailAddr(email.GetCC(), kMaxRecipients);
      const size_t n = MergeUniqueContacts(recipients, cc);
      Trace("TR: " + std::to_string(n) + " (out of " + std::to_string(cc.size()) +
            ") new unique number(s) found in email body's CC field");
      tooMany = tooMany || cc.size() > kMaxRecipients;
    } else {
      Trace("TR: Configured to ignore email's CC field");
    }
    if (!rcptTo.empty()) {
      Trace("TR: Processing RCPT TO list: " + rcptTo);
      const auto envelope = ExtractPhoneNumberListFromEmailAddr(rcptTo, kMaxRecipients);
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
    error = "Transport " + parameter + " does not exist: transports are numbered 1 to " +
            std::to_string(kMaxHandset) + ".";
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
  constexpr size_t kMaxSenders = 100;
  const std::string& fromField = email.GetFrom();
  if (static_cast<size_t>(std::count(fromField.begin(), fromField.end(), ',')) < kMaxSenders)
    mail.senders = platform::mail::ParseAddressList(fromField);
  mail.source = CMessageEndpoint(stEmailGateway,
                                 mail.senders.empty() ? std::string() : mail.senders[0].address,
                                 mail.senders.empty() ? std::string() : mail.senders[0].name);
  if (Log()) {
    Trace("TR: Source EndPoint is " + email.GetFrom() + " ( " + mail.source.GetId() + ", " +
          mail.source.GetName() + " )");
  }
  std::string id, name;
  SplitEmailAddress(email.GetTo(), id, name);
  mail.destination = CMessageEndpoint(stEmailGateway, id, name);
  if (Log())
    Trace("TR: Destination EndPoint is " + email.GetTo() + " ( " + id + ", " + name + " )");

  Trace("TR: Calling GenerateSMSMessage");
  const std::string& from = mail.senders.empty() ? email.GetFrom() : mail.source.GetId();
  // The body's trailing blanks and line breaks would only cost characters (a no-break space
  // made the SMS Unicode). The values are read where they lie and the body taken from the
  // e-mail: a large text is held once as it becomes the SMS.
  std::string body = email.TakeTextBody();
  body.resize(platform::text::LengthWithoutTrailingBlanks(std::string_view(body)));
  using Value = CEmailGWSMSMessageContentGenerator::Value;
  mail.text = CEmailGWSMSMessageContentGenerator().GenerateSMSText(
      NarrowToWide(m_config.GetOutgoingSMSTemplate()), Value::FromUtf8(from),
      Value::FromUtf8(email.GetSubject()), Value::FromUtf8(body));
  // Decided on what the SMS holds: a Subject or sender the template shows counts too.
  mail.unicode = NeedsUnicode(mail.text);
  return mail;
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
    SendAccessControlRejectionReport(mail.source, mail.destination, mail.text);
    return true;
  }
  if (mail.tooManyNumbers) {
    Trace("TR: More than " + std::to_string(kMaxRecipients) +
          " phone numbers, sending failure report");
    SendSubmissionErrorReport(mail.source, mail.destination, "<Unknown>", mail.text, mail.handset,
                              "No text message was sent: the email names more than " +
                                  std::to_string(kMaxRecipients) + " phone numbers.",
                              "To correct this problem send the message to at most " +
                                  std::to_string(kMaxRecipients) + " numbers in one email.");
    return true;
  }
  if (mail.recipients.empty() && !mail.unreadable.empty()) {
    Trace("TR: No Phone numbers read, sending failure report");
    SendUnreadableNumbersReport(mail.source, mail.destination, mail.unreadable, mail.text);
    return true;
  }
  if (mail.recipients.empty()) {
    Trace("TR: No Phone numbers specified, sending failure report");
    SendSubmissionFailureReport(mail.source, mail.destination, mail.text);
    return true;
  }
  if (platform::text::IsBlankText(mail.text)) {
    // A blank SMS tells its recipients nothing (no-break, em or ideographic spaces neither).
    Trace("TR: No text to send, sending failure report");
    SendSubmissionErrorReport(mail.source, mail.destination, "<Unknown>", mail.text, mail.handset,
                              "No text message was sent: the email holds no text to send.",
                              "To correct this problem write the message in the email's body.");
    return true;
  }
  if (std::string error, resolution;
      TransportRefusal(mail.transport, mail.handset, error, resolution)) {
    Trace("TR: " + error + " Sending failure report");
    SendSubmissionErrorReport(mail.source, mail.destination, "<Unknown>", mail.text, mail.handset,
                              error, resolution);
    return true;
  }
  return false;
}

IEmailGWClient& COutgoingSMSProcessor::ReadyClient() {
  Trace("TR: Creating VelumoClient");
  IEmailGWClient* made = nullptr;
  bool ready = false;
  try {
    made = &GetVelumoClient();
    ready = made->IsReadyToSend();
  } catch (const platform::com::ComError& e) {
    throw EmailReceiverUnavailable(
        e.Error(), "VelumoServer cannot take messages now (" + e.Description() + ")");
  }
  if (!ready) {
    throw EmailReceiverUnavailable(
        E_FAIL, "VelumoServer cannot take messages now: the email waits for another attempt");
  }
  return *made;
}

namespace {

// A database failure whose class says the database itself is not working (the link, a time-out,
// a transaction it gave up, the server shutting down or out of resources), as opposed to one
// whose class says nothing (a driver's general error, a trigger's own).
bool IsDatabaseOutage(const CDatabase_com_error& e) {
  const std::string& state = e.SqlState();
  if (e.OutcomeUnknown() || state.size() != 5) return true;
  return state.starts_with("08") || state.starts_with("40") || state.starts_with("HYT") ||
         state.starts_with("53") || state.starts_with("57") || state.starts_with("58");
}

}  // namespace

void COutgoingSMSProcessor::Handle(const std::string& rcptTo, const std::string& rawEmail,
                                   CEmailFieldExtractor& email) {
  const OutgoingMail mail = ReadMail(rcptTo, email);
  if (AnswerUnsendable(mail)) return;
  std::lock_guard lock(m_clientLock);
  IEmailGWClient& client = ReadyClient();
  client.SetActiveHandset(mail.handset);
  // Numbers handed over in an earlier attempt at this e-mail are not sent again.
  const size_t key = std::hash<std::string>{}(rawEmail) ^ (std::hash<std::string>{}(rcptTo) << 1);
  auto partly = std::find_if(m_partlySent.begin(), m_partlySent.end(),
                             [&](const auto& entry) { return entry.first == key; });
  std::set<std::string> handed =
      partly == m_partlySent.end() ? std::set<std::string>{} : partly->second;
  if (partly != m_partlySent.end()) m_partlySent.erase(partly);
  std::vector<std::pair<std::string, std::string>> refused;  // number, the server's reason
  std::optional<CDatabase_com_error> unstorable;  // the queue table refused the message's values
  try {
    SendToRecipients(client, mail, handed, refused, unstorable);
  } catch (...) {
    RememberPartlySent(key, handed);
    throw;
  }
  for (const auto& [number, reason] : refused) {
    SendSubmissionErrorReport(mail.source, mail.destination, number, mail.text, mail.handset,
                              reason, "");
  }
  if (unstorable) {
    ReportUnstorable(mail.source, mail.destination, mail.recipients, handed, mail.text,
                     mail.handset, *unstorable);
  }
  // Told once the numbers that could be read are on their way, so that an attempt that fails
  // and is repeated does not tell it twice.
  if (!mail.unreadable.empty())
    SendUnreadableNumbersReport(mail.source, mail.destination, mail.unreadable, mail.text);
}

void COutgoingSMSProcessor::SendToRecipients(
    IEmailGWClient& client, const OutgoingMail& mail, std::set<std::string>& handed,
    std::vector<std::pair<std::string, std::string>>& refused,
    std::optional<CDatabase_com_error>& unstorable) {
  const std::string narrow = WideToNarrow(mail.text);
  for (const CSMSContact& recipient : mail.recipients) {
    const std::string& number = recipient.GetPhoneNumber();
    if (handed.count(number) != 0) {
      Trace("TR: Already sent in an earlier attempt (" + number + ")");
      continue;
    }
    Trace("TR: Calling InsertContact (" + number + "," + recipient.GetEndpoint().GetId() + "," +
          recipient.GetEndpoint().GetName() + ")");
    m_contacts.InsertContact(number, recipient.GetEndpoint());
    try {
      if (mail.unicode && m_config.GetOutgoingSendUnicodeAsRequired()) {
        Trace("TR: Calling VelumoClient2->SendUnicodeMessage (" + number + ")");
        client.SendUnicodeMessage(number, narrow, mail.source.GetId(), mail.source.GetName());
      } else {
        Trace("TR: Calling VelumoClient2->SendMessage (" + number + ")");
        client.SendMessage(number, narrow, mail.source.GetId(), mail.source.GetName());
      }
      handed.insert(number);
    } catch (const CDatabase_com_error& e) {
      // Refused for its values (a text or sender too long for the column, bytes the database
      // cannot store): no attempt can store the message, for this number or those after it.
      if (e.IsDataError()) {
        unstorable = e;
        return;
      }
      // A constraint on the values is the mail's own.
      if (e.SqlState().starts_with("23")) throw;
      // The database is down, locked, a table or a right missing: no mail can be taken now.
      // A failure of no named class may also be the mail's own (a trigger refusing it): the
      // connector tells which by the mails behind it.
      throw EmailReceiverUnavailable(
          e.Error(), "The queue database cannot take messages now (" + e.Description() + ")",
          IsDatabaseOutage(e) ? EmailReceiverUnavailable::Kind::kOutage
                              : EmailReceiverUnavailable::Kind::kUnclassified);
    } catch (const platform::com::ComError& e) {
      // A message the server refuses as it is can never be sent: the sender hears why.
      if (e.Error() == E_INVALIDARG) {
        Trace("TR: Message refused (" + number + "): " + e.Description());
        refused.emplace_back(number, e.Description());
        continue;
      }
      // The server's failure (unreachable, stopping, its bus call timed out), not the mail's.
      throw EmailReceiverUnavailable(
          e.Error(), "VelumoServer cannot take messages now (" + e.Description() + ")");
    }
  }
}

void COutgoingSMSProcessor::SendUnreadableNumbersReport(const CMessageEndpoint& source,
                                                        const CMessageEndpoint& destination,
                                                        const std::vector<std::string>& unreadable,
                                                        const std::u16string& text) {
  std::string pieces;
  std::string named;
  for (const std::string& piece : unreadable) {
    pieces += (pieces.empty() ? "" : ", ") + piece;
    named += (named.empty() ? "\"" : ", \"") + piece + "\"";
  }
  Trace("TR: Not read as phone numbers: " + named);
  SendSubmissionErrorReport(
      source, destination, pieces, text, 0,
      "No text message was sent to " + named + ": " +
          (unreadable.size() == 1 ? "it cannot be read as a phone number."
                                  : "they cannot be read as phone numbers."),
      "To correct this problem write each number in digits (blanks and a leading + may stand "
      "in it) and separate the numbers with commas.");
}

void COutgoingSMSProcessor::ReportUnstorable(const CMessageEndpoint& source,
                                             const CMessageEndpoint& destination,
                                             const std::vector<CSMSContact>& recipients,
                                             const std::set<std::string>& handed,
                                             const std::u16string& text, int32_t handset,
                                             const CDatabase_com_error& error) {
  std::string numbers;
  for (const CSMSContact& recipient : recipients) {
    if (handed.count(recipient.GetPhoneNumber()) != 0) continue;
    numbers += (numbers.empty() ? "" : ", ") + recipient.GetPhoneNumber();
  }
  // The database's own text is the administrator's; the sender hears what to change.
  WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, kReceive,
                         "The e-mail from '" + source.GetId() + "' to " + numbers +
                             " cannot become an SMS: the queue table refused its values (" +
                             error.Description() + "). The sender gets the report.");
  Trace("TR: Message refused by the queue table (" + numbers + "): " + error.Description());
  const bool tooLong = error.SqlState() == "22001";
  SendSubmissionErrorReport(
      source, destination, numbers, text, handset,
      tooLong ? "The text or the sender of the message is too long for the message queue."
              : "The text or the sender of the message holds data the message queue cannot "
                "store.",
      tooLong ? "To correct this problem send a shorter text." : "");
}

void COutgoingSMSProcessor::RememberPartlySent(size_t key, const std::set<std::string>& numbers) {
  if (numbers.empty()) return;
  constexpr size_t kRemembered = 256;
  if (m_partlySent.size() >= kRemembered) m_partlySent.pop_front();
  m_partlySent.emplace_back(key, numbers);
}

void COutgoingSMSProcessor::SendSubmissionFailureReport(const CMessageEndpoint& source,
                                                        const CMessageEndpoint& destination,
                                                        const std::u16string& text) {
  std::string resolution;
  if (m_config.GetOutgoingFixedNumberRouting()) {
    resolution = m_config.GetOutgoingReportSEResUnknown();
  } else if (m_config.GetOutgoingExtractNumberFromToAddr()) {
    resolution = m_config.GetOutgoingReportSEResToAddr();
    CallWithEventLogLadder("COutgoingSMSProcessor::SendSubmissionFailureReport(ExtractEmailDomain)",
                           [&] {
                             const std::string domain = GetEmailDomain(destination.GetId());
                             if (!domain.empty())
                               resolution = ReplaceAll(resolution, "<emaildomain>", domain);
                           });
  } else {
    resolution = m_config.GetOutgoingReportSEResSubject();
  }
  SendSubmissionErrorReport(source, destination, "<Unknown>", text, 0,
                            m_config.GetOutgoingReportSEErrMessage(), resolution);
}

void COutgoingSMSProcessor::SendSubmissionErrorReport(const CMessageEndpoint& source,
                                                      const CMessageEndpoint& destination,
                                                      const std::string& phoneNumber,
                                                      const std::u16string& text, int32_t handset,
                                                      const std::string& error,
                                                      const std::string& resolution) {
  const std::string from = DetermineFromAddr("<Unknown>", destination);
  SendReports(
      m_timings.mail, false,
      [&](CEmailReportGenerator& reports) {
        reports.SendReport(CEmailGWConfiguration::kReportSubmissionError, source, from, phoneNumber,
                           text, handset, error, resolution);
      },
      &m_reports);
}

void COutgoingSMSProcessor::SendAccessControlRejectionReport(const CMessageEndpoint& source,
                                                             const CMessageEndpoint& destination,
                                                             const std::u16string& text) {
  const std::string from = DetermineFromAddr("<Unknown>", destination);
  SendReports(
      m_timings.mail, false,
      [&](CEmailReportGenerator& reports) {
        reports.SendReport(CEmailGWConfiguration::kReportAccessRefused, source, from, "<Unknown>",
                           text, 0, "", "");
      },
      &m_reports);
}
