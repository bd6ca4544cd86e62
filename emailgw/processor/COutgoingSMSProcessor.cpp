#include "emailgw/processor/COutgoingSMSProcessor.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "emailgw/access/CEmailGWAccessControl.h"
#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/connectors/CPop3ProtocolConnector.h"
#include "emailgw/connectors/CSmtpProtocolConnector.h"
#include "emailgw/parsing/CEmailFieldExtractor.h"
#include "emailgw/parsing/MailOrigin.h"
#include "emailgw/reports/CEmailReportGenerator.h"
#include "emailgw/text/CEmailGWSMSMessageContentGenerator.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "emailgw/text/PhoneNumberList.h"
#include "foundation/config/CConfigVelumoTransport.h"
#include "foundation/db/CDatabaseQueryExecuter.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "gsm/pdu/SubmitParts.h"
#include "platform/com/ComError.h"
#include "platform/mail/MailParser.h"
#include "platform/text/BlankText.h"
#include "platform/text/Utf8.h"

namespace {

constexpr const char* kReceive = "COutgoingSMSProcessor::ReceiveMessage";

std::string Upper(std::string text) { return ToUpperInPlace(text); }

// The longest start of a UTF-8 text whose UTF-16 form holds at most `units` units, of whole
// characters (one of four bytes is a surrogate pair).
std::string_view UnitsWithin(std::string_view utf8, size_t units) {
  size_t end = 0;
  while (end < utf8.size()) {
    const size_t need = static_cast<unsigned char>(utf8[end]) >= 0xF0 ? 2 : 1;
    if (need > units) break;
    units -= need;
    ++end;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
  }
  return utf8.substr(0, end);
}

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
      m_reports(config, [&timings] {
        ReportQueueOptions options;
        options.firstRetryMs = timings.reportFirstRetryMs;
        options.giveUpAfter = timings.reportGiveUpAfter;
        options.mail = timings.mail;
        return options;
      }()) {}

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

bool COutgoingSMSProcessor::RefusedForItsValues(const CDatabase_com_error& e) {
  switch (e.Blamed()) {
    case CDatabase_com_error::Blame::kRow:
      return true;
    case CDatabase_com_error::Blame::kDatabase:
      return false;
    case CDatabase_com_error::Blame::kUnknown:
      break;
  }
  // A trigger's refusal, a general error the database's codes do not class: they do not say
  // whether the values or the database failed, so the database is asked. (Never for a failure
  // they call the database's: a lock wait, a time-out or a full table does not meet a statement
  // without a row.) The statement of a send without its row needs all that any message needs
  // (the link, the table, the right to insert, a writable database: on SQLite the write lock),
  // and no row's values: when it runs, the refusal was this message's own.
  try {
    CDBConnectionDispensor dispensor(&m_clientConfig);
    CDatabaseQueryExecuter executer(&dispensor);
    RecordsetPtr rows;
    int32_t affected = 0;
    executer.ExecuteSQL(rows, "INSERT INTO SMSOutgoing SELECT * FROM SMSOutgoing WHERE 1 = 0", {},
                        affected, CDatabaseQueryExecuter::kNoRecords, -1, 1);
  } catch (...) {
    Trace("TR: The queue database cannot take any message now (" +
          CurrentComMethodFailure(kReceive).description + ")");
    return false;
  }
  Trace("TR: The queue database takes messages: the refusal is this message's own (" +
        e.Description() + ")");
  return true;
}

void COutgoingSMSProcessor::Handle(const std::string& rcptTo, const std::string& rawEmail,
                                   CEmailFieldExtractor& email) {
  const emailgw::MailOrigin origin = emailgw::ReadMailOrigin(rawEmail);
  if (SetAsideNotification(origin, email)) return;
  OutgoingMail mail = ReadMail(rcptTo, email);
  mail.reportTo = ReportRecipient(mail, origin);
  // A From without an address a mail can reach: the envelope's reverse path is the sender
  // throughout, so that the confirmations of the SMS and the replies to it reach it too.
  if (!origin.AutoSubmitted() && mail.reportTo.GetId() != mail.source.GetId())
    mail.source = mail.reportTo;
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
  if (mail.textGiven && (!refused.empty() || unstorable)) {
    // The last send took the text: its report quotes the text made again from the e-mail.
    const std::shared_ptr<CLogFile> log = Log();
    CEmailFieldExtractor again(rawEmail, log.get());
    MakeText(again, mail);
  }
  for (const auto& [number, reason] : refused) {
    SendSubmissionErrorReport(mail.reportTo, mail.Destination(), number, mail.text, mail.handset,
                              reason, "");
  }
  if (unstorable) {
    ReportUnstorable(mail.source, mail.reportTo, mail.Destination(), mail.recipients, handed,
                     mail.text, mail.handset, *unstorable);
  }
  // Told once the numbers that could be read are on their way, so that an attempt that fails
  // and is repeated does not tell it twice.
  if (!mail.unreadable.empty())
    SendUnreadableNumbersReport(mail.reportTo, mail.Destination(), mail.unreadable, mail.text);
}

void COutgoingSMSProcessor::SendToRecipients(
    IEmailGWClient& client, OutgoingMail& mail, std::set<std::string>& handed,
    std::vector<std::pair<std::string, std::string>>& refused,
    std::optional<CDatabase_com_error>& unstorable) {
  const bool asUnicode = mail.unicode && m_config.GetOutgoingSendUnicodeAsRequired();
  const size_t payload = mail.PayloadBytes(asUnicode);
  // A text longer than the server takes never goes whole: the road refuses it as the server
  // would, or stores as much as any slot can send of it (a Unicode text's hex digits count).
  const bool tooLong = payload > kMaxPayloadLength;
  if (tooLong) Trace("TR: The text is longer than the server takes: " + std::to_string(payload));
  // The text as it is kept, but for a Unicode text's start cut to what a message holds.
  const bool cut = tooLong && asUnicode;
  std::string start =
      cut ? std::string(UnitsWithin(mail.text, kMaxPayloadLength / OutgoingMail::kHexDigitsPerUnit))
          : std::string();
  std::string& text = cut ? start : mail.text;
  // Each send gets a copy of the text but the last, which takes it: the text is not held once
  // more while the bus carries it. Kept when the report on unreadable numbers quotes it after.
  const CSMSContact* last = nullptr;
  for (const CSMSContact& recipient : mail.recipients) {
    if (handed.count(recipient.GetPhoneNumber()) == 0) last = &recipient;
  }
  if (!mail.unreadable.empty()) last = nullptr;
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
      if (tooLong) client.CheckTextLength(payload);
      std::string sent = &recipient == last ? std::move(text) : text;
      if (&recipient == last && !cut) mail.textGiven = true;
      if (asUnicode) {
        Trace("TR: Calling VelumoClient2->SendUnicodeMessage (" + number + ")");
        client.SendUnicodeMessage(number, std::move(sent), mail.source.GetId(),
                                  mail.source.GetName());
      } else {
        Trace("TR: Calling VelumoClient2->SendMessage (" + number + ")");
        client.SendMessage(number, std::move(sent), mail.source.GetId(), mail.source.GetName());
      }
      handed.insert(number);
    } catch (const CDatabase_com_error& e) {
      // Refused for its values (a text or sender too long for the column, bytes the database
      // cannot store): no attempt can store the message, for this number or those after it.
      if (e.IsDataError()) {
        unstorable = e;
        return;
      }
      // Refused for this message (a constraint, a trigger): the mail's own failure.
      if (RefusedForItsValues(e)) throw;
      // The database is down, locked, a table or a right missing: no mail can be taken now.
      throw EmailReceiverUnavailable(
          e.Error(), "The queue database cannot take messages now (" + e.Description() + ")");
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
                                                        const std::string& text) {
  // One line of them at most: a Subject of 10,000 numbers without separators was quoted whole.
  const emailgw::UnreadableQuote quote = emailgw::QuoteUnreadable(unreadable);
  Trace("TR: Not read as phone numbers: " + quote.named);
  SendSubmissionErrorReport(
      source, destination, quote.pieces, text, 0,
      "No text message was sent to " + quote.named + ": " +
          (unreadable.size() == 1 ? "it cannot be read as a phone number."
                                  : "they cannot be read as phone numbers."),
      "To correct this problem write each number in digits (blanks and a leading + may stand "
      "in it) and separate the numbers with commas.");
}

void COutgoingSMSProcessor::ReportUnstorable(const CMessageEndpoint& source,
                                             const CMessageEndpoint& reportTo,
                                             const CMessageEndpoint& destination,
                                             const std::vector<CSMSContact>& recipients,
                                             const std::set<std::string>& handed,
                                             const std::string& text, int32_t handset,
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
      reportTo, destination, numbers, text, handset,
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
                                                        const std::string& text) {
  std::string resolution;
  if (m_config.GetOutgoingFixedNumberRouting()) {
    resolution = m_config.GetOutgoingReportSEResUnknown();
  } else if (m_config.GetOutgoingExtractNumberFromToAddr()) {
    resolution = m_config.GetOutgoingReportSEResToAddr();
    CallWithEventLogLadder(
        "COutgoingSMSProcessor::SendSubmissionFailureReport(ExtractEmailDomain)", [&] {
          // The gateway's own domain where no own address was written to.
          const std::string address =
              destination.GetId().empty() ? m_config.GetEmailAddr() : destination.GetId();
          const std::string domain =
              address.find('@') == std::string::npos ? std::string() : GetEmailDomain(address);
          if (!domain.empty()) resolution = ReplaceAll(resolution, "<emaildomain>", domain);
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
                                                      const std::string& text, int32_t handset,
                                                      const std::string& error,
                                                      const std::string& resolution) {
  const std::string from = DetermineFromAddr("<Unknown>", destination);
  SendReports(
      m_timings.mail, false,
      [&](CEmailReportGenerator& reports) {
        reports.SendReport(CEmailGWConfiguration::kReportSubmissionError, source, from, phoneNumber,
                           NarrowToWide(text), handset, error, resolution);
      },
      &m_reports);
}

void COutgoingSMSProcessor::SendAccessControlRejectionReport(const CMessageEndpoint& source,
                                                             const CMessageEndpoint& destination,
                                                             const std::string& text) {
  const std::string from = DetermineFromAddr("<Unknown>", destination);
  SendReports(
      m_timings.mail, false,
      [&](CEmailReportGenerator& reports) {
        reports.SendReport(CEmailGWConfiguration::kReportAccessRefused, source, from, "<Unknown>",
                           NarrowToWide(text), 0, "", "");
      },
      &m_reports);
}
