/*
 * Polls a client object on a worker thread and turns the texts and notifications it hands over
 * into e-mails. Run repeats RunPass, which makes a client and lets DrainQueues pass one item at a
 * time to HandleMessage or HandleNotification; these retry through Attempt around ProcessMessage
 * and ProcessNotification. The work runs inside the client's callback, so a normal return consumes
 * the item and an exception leaves it queued. A stop travels that way too, as the Stopping
 * exception that RunPass absorbs. Status and text are shared with other threads under
 * m_statusLock; m_probedServer remembers across passes which server last answered.
 */
#include "emailgw/processor/CIncomingSMSProcessor.h"

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/processor/SentTextOnSlot.h"
#include "emailgw/reports/CEmailReportGenerator.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/net/kelvor/Smtp.h"
#include "foundation/net/kelvor/SocketException.h"
#include "foundation/util/StringUtils.h"

namespace {

// The thread body's known labels name it WorkerThread; "RetyLoop" is spelled so.
constexpr const char* kWorkerThread = "CIncomingSMSProcessor::WorkerThread";
constexpr const char* kPollLoop = "CIncomingSMSProcessor::WorkerThread PollLoop";
constexpr const char* kRetryLoop = "CIncomingSMSProcessor::WorkerThread RetyLoop";

// Thrown when a stop ends the handling of an item: it stays queued.
struct Stopping : std::runtime_error {
  Stopping() : std::runtime_error("Stopping") {}
};

// The report index of a notification type, or -1.
int32_t ReportForNotification(int32_t type) {
  switch (type) {
    case ntDeliveryReport:
      return CEmailGWConfiguration::kReportDelivered;
    case ntDeliveryFailure:
      return CEmailGWConfiguration::kReportDeliveryFailure;
    case ntMessageSent:
      return CEmailGWConfiguration::kReportMessageSent;
    case ntSendFailure:
      return CEmailGWConfiguration::kReportSendFailure;
    default:
      // ProcessNotification sends nothing for -1 and returns normally, so a notification of an
      // unlisted type is consumed without a mail.
      return -1;
  }
}

// The text a notification's report quotes: the "sent" report of a text that its slot cut says
// so and how much went out.
std::u16string ReportedText(const NotificationRecord& notification) {
  const ReceivedMessageRecord& message = notification.Message;
  std::u16string text = NarrowToWide(message.UserData);
  if (notification.Type != ntMessageSent) return text;
  // The lookup is keyed by handset, message type and the text as received, so it must get
  // message.UserData and not the widened copy. No value means no note: with 160 the report ends
  // "only its first 160 characters were sent", without it the text is quoted alone.
  if (const auto sent =
          CharactersSentOfCutText(message.Handset, message.MessageType, message.UserData)) {
    text += NarrowToWide("\r\n\r\n(The text was cut: only its first " + std::to_string(*sent) +
                         " characters were sent.)");
  }
  return text;
}

}  // namespace

CIncomingSMSProcessor::CIncomingSMSProcessor(CEmailGWConfiguration& config,
                                             CConfigVelumoClientOnly& clientConfig,
                                             CEmailGWAccessControl& accessControl,
                                             EmailGWClientFactory factory,
                                             IncomingProcessorTimings timings)
    : CSMSProcessorBase(config, clientConfig, accessControl),
      m_factory(std::move(factory)),
      m_timings(timings) {}

// The thread is ended here because Run uses members of this class, and those are gone by the time
// the base destructor runs.
CIncomingSMSProcessor::~CIncomingSMSProcessor() { EndThread(); }

EnumEngineStatus CIncomingSMSProcessor::GetStatus() {
  std::lock_guard lock(m_statusLock);
  return m_status;
}

std::string CIncomingSMSProcessor::GetStateMessage() {
  std::lock_guard lock(m_statusLock);
  return m_stateText;
}

// Status and text change under one hold of the lock. The two getters lock separately, so a caller
// reading both may see a change fall between its calls.
void CIncomingSMSProcessor::SetStatus(EnumEngineStatus status, const std::string& text) {
  std::lock_guard lock(m_statusLock);
  m_status = status;
  m_stateText = text;
}

void CIncomingSMSProcessor::SetFailure(const std::exception_ptr& failure) {
  try {
    // Rethrown only to sort it by type: a socket error shows its own text, everything else the
    // fixed "Internal Error".
    std::rethrow_exception(failure);
  } catch (const kelvor::SocketException& e) {
    SetStatus(esFailure, std::string("SMTP Error: ") + e.what());
  } catch (...) {
    SetStatus(esFailure, "Internal Error");
  }
  // Forgetting the server makes the next ProbeSmtpServer call connect again, so after any failure
  // the server is proved reachable before another item is taken.
  m_probedServer.clear();
}

void CIncomingSMSProcessor::ThrowIfStopping() {
  if (GetStopRequest().IsRequested()) throw Stopping();
}

DWORD CIncomingSMSProcessor::Run() {
  CallWithEventLogLadder(kWorkerThread, [&] {
    SetStatus(esStarting, "Initialising");
    SetLogging(m_config.GetIncomingEnableLogging(), m_config.GetIncomingLogFilePath());
    Trace("TR: CIncomingSMSProcessor::WorkerThread Entry");
    for (;;) {
      bool handled = false;
      m_passFailure.Run(kPollLoop, nullptr, [&] {
        // Read again on every pass, so a changed log setting takes effect without restarting the
        // thread.
        SetLogging(m_config.GetIncomingEnableLogging(), m_config.GetIncomingLogFilePath());
        CallWithLogFileLadder(Log().get(), kPollLoop, [&] { RunPass(handled); });
      });
      // After a pass that handled something the wait is 0 ms, which only checks for a stop and
      // polls again at once; an empty pass waits the idle time, 10000 ms by default.
      if (WaitForStopSignal(handled ? 0 : m_timings.idleWaitMs)) break;
    }
  });
  // Set after the loop has ended, so it replaces whatever status the last pass left, a failure
  // included.
  SetStatus(esStopped, "Stopped");
  Trace("TR: CIncomingSMSProcessor::WorkerThread Exit");
  return 0;
}

// `handled` is an out parameter and not a return value because Run needs it even when the pass
// ends by an exception.
void CIncomingSMSProcessor::RunPass(bool& handled) {
  // Tells the catch block below how far the pass came. A failure in kOther, such as reading a
  // setting, is passed on without touching the status.
  enum class Stage { kClient, kQueues, kOther } stage = Stage::kClient;
  try {
    const std::unique_ptr<IEmailGWClient> client = m_factory();
    client->SetSourceType(stEmailGateway);
    stage = Stage::kOther;
    const bool incoming = m_config.GetIncomingEnabled();
    // With incoming off the status reads "Stopped" although the pass may still drain notifications
    // for the outgoing direction.
    if (!incoming) SetStatus(esStopped, "Stopped");
    if (incoming || m_config.GetOutgoingEnabled()) {
      stage = Stage::kQueues;
      DrainQueues(*client, handled);
      stage = Stage::kOther;
    }
    // Reached only when the queues drained without an exception. It also clears a failure shown by
    // Attempt for an item that was consumed in the end.
    if (incoming && !GetStopRequest().IsRequested()) SetStatus(esRunning, "Running");
  } catch (const Stopping&) {
    // The item in hand stays queued; the stop ends the passes.
  } catch (...) {
    // A wait that the stop ended (a stalled mail server): a normal stop, no error.
    if (GetStopRequest().IsRequested()) {
      Trace("TR: CIncomingSMSProcessor::WorkerThread - the stop ended the pass");
      return;
    }
    if (stage == Stage::kClient) {
      // No client object: the failure shows, and the next pass tries again.
      SetStatus(esFailure, "Internal Error");
    } else if (stage == Stage::kQueues) {
      SetFailure(std::current_exception());
      // If an item was handled before the failure, Run does not idle, so this delay is what keeps
      // a failing pass from repeating at full speed.
      WaitForStopSignal(m_timings.attemptDelayMs);
    }
    throw;
  }
}

void CIncomingSMSProcessor::DrainQueues(IEmailGWClient& client, bool& handled) {
  while (!GetStopRequest().IsRequested()) {
    // Probed before an item is taken: an unreachable server throws here, uses up no attempts and
    // causes no failure SMS. For a server that already answered the call returns at once.
    ProbeSmtpServer();
    bool took = false;
    if (m_config.GetIncomingEnabled()) {
      took = client.HandleNextMessage([&](const ReceivedMessageRecord& message) {
        // Set before the work starts, so an item whose handling throws still counts as handled.
        handled = true;
        HandleMessage(client, message);
      });
    }
    // Notifications get a turn only when no message was taken, so waiting messages go first, and
    // the loop ends when neither queue gave an item.
    if (!took) {
      took = client.HandleNextNotification([&](const NotificationRecord& n) {
        handled = true;
        HandleNotification(n);
      });
    }
    if (!took) break;
  }
}

void CIncomingSMSProcessor::ProbeSmtpServer() {
  const std::string server = m_config.GetSmtpServer();
  if (server == m_probedServer) return;
  {
    const std::shared_ptr<CLogFile> log = Log();  // outlives the probe's QUIT
    kelvor::Smtp probe(server, m_config.GetSmtpServerPort(), log.get(), m_timings.mail.builtIn,
                       &GetStopRequest(), m_timings.mail.smtp);
  }
  // Reached only if the constructor above did not throw, so a server that failed its probe is
  // probed again next time.
  m_probedServer = server;
}

// Only an exception counts as a failed attempt. The delay follows the last failure too: with the
// defaults, five failures take five delays of 1000 ms before false is returned.
bool CIncomingSMSProcessor::Attempt(const std::function<void()>& action) {
  for (int attempt = 1; attempt <= m_timings.attempts; ++attempt) {
    // Outside the try block, so that a stop seen here is not taken for a failed attempt. A
    // Stopping thrown inside `action` is caught below and becomes Stopping again when the wait
    // sees the stop.
    ThrowIfStopping();
    try {
      action();
      return true;
    } catch (...) {
      // Shown before the wait, so the status carries the error during the delay and
      // SendFailureNotificationTextMsg can quote it afterwards.
      SetFailure(std::current_exception());
      if (WaitForStopSignal(m_timings.attemptDelayMs)) throw Stopping();
      // The bare throw is valid because the lambda runs while this catch block still holds the
      // exception; it feeds the failure to the ladders for reporting, and the loop then goes on.
      CallWithEventLogLadder(
          kRetryLoop, [&] { CallWithLogFileLadder(Log().get(), kRetryLoop, [] { throw; }); });
    }
  }
  return false;
}

void CIncomingSMSProcessor::HandleMessage(IEmailGWClient& client,
                                          const ReceivedMessageRecord& message) {
  Trace("TR: Message received from " + message.PhoneNumber);
  const bool forwarded = Attempt([&] {
    if (!ProcessMessage(message)) throw std::runtime_error("No e-mail of the message was accepted");
  });
  // Sent, or the failure passes on and the message stays queued for the next pass.
  if (!forwarded) SendFailureNotificationTextMsg(client, message);
}

void CIncomingSMSProcessor::HandleNotification(const NotificationRecord& notification) {
  Trace("TR: Notification(" + std::to_string(notification.Type) + ") received from " +
        notification.Message.PhoneNumber);
  // The answer is not used: a notification that failed every attempt is consumed without a mail,
  // and only a stop keeps it queued.
  Attempt([&] { ProcessNotification(notification); });
}

CMessageEndpoint CIncomingSMSProcessor::GetContactDetails(const std::string& phoneNumber) {
  Trace("TR: CIncomingSMSProcessor::GetContactDetails Entry");
  CMessageEndpoint contact;
  // Both settings must be on for a lookup; otherwise the default contact is returned and the From
  // address rests on the number.
  if (m_config.GetIncomingUseCachedContactName() && m_config.GetOutgoingExtractNumberFromToAddr()) {
    Trace("TR: Looking up contact details");
    m_contacts.FindContact(phoneNumber, contact);
  }
  Trace("TR: CIncomingSMSProcessor::GetContactDetails Exit");
  return contact;
}

std::string CIncomingSMSProcessor::FromAddrFor(const std::string& phoneNumber) {
  const CMessageEndpoint contact = GetContactDetails(phoneNumber);
  // Decides only whether a trace line is written; DetermineFromAddr gets the contact either way.
  if (!contact.GetId().empty() || !contact.GetName().empty()) {
    Trace("TR: Source will be " + contact.GetId() + ", " + contact.GetName() + ", " +
          std::to_string(contact.GetType()));
  }
  return DetermineFromAddr(phoneNumber, contact);
}

// The sources are tried in order, each only while the list is still empty, so they never mix: one
// address found in the text shuts out both the reply routing and the default addresses.
std::vector<CMessageEndpoint> CIncomingSMSProcessor::DetermineDestinationEmailAddr(
    const ReceivedMessageRecord& message) {
  Trace("TR: CIncomingSMSProcessor::DetermineDestinationEmailAddr Entry");
  std::vector<CMessageEndpoint> list;
  if (m_config.GetIncomingExtractEmailAddr()) {
    for (const std::string& address : ExtractEmailAddresses(message.UserData)) {
      Trace("TR: Email address extracted from SMS message: " + address);
      list.emplace_back(stEmailGateway, address, "");
    }
  }
  if (list.empty() && m_config.GetIncomingUseSmartRouting()) {
    const CMessageEndpoint& d = message.Destination;
    if (d.GetType() == stEmailGateway && !d.GetId().empty()) {
      Trace("TR: SmartRouting data: " + d.GetId() + ", " + d.GetName() + ", 2");
      list.emplace_back(stEmailGateway, d.GetId(), d.GetName());
    } else {
      Trace("TR: No SmartRouting data found");
    }
  }
  if (list.empty()) {
    std::vector<std::string> addresses;
    SplitString(m_config.GetIncomingToAddr(), ";,", addresses);
    for (const std::string& address : addresses) {
      Trace("TR: Using Default To address: " + address);
      list.emplace_back(stEmailGateway, address, "");
    }
  }
  if (list.empty()) Trace("TR: Unable to determine destination email address");
  Trace("TR: CIncomingSMSProcessor::DetermineDestinationEmailAddr Exit");
  return list;
}

bool CIncomingSMSProcessor::ProcessMessage(const ReceivedMessageRecord& message) {
  Trace("TR: CIncomingSMSProcessor::ProcessMessage Entry");
  const std::vector<CMessageEndpoint> destinations = DetermineDestinationEmailAddr(message);
  if (destinations.empty()) {
    WriteToEventLogMessage(EVENTLOG_WARNING_TYPE, "CIncomingSMSProcessor::ProcessMessage",
                           "No e-mail address found for the SMS from " + message.PhoneNumber +
                               ": it was not forwarded");
    // True stops Attempt from retrying and HandleMessage from sending a failure SMS.
    return true;
  }
  const std::string from = FromAddrFor(message.PhoneNumber);
  const bool reportOn = m_config.IsReportEnabled(CEmailGWConfiguration::kReportIncomingMessage);
  // With the report switched off the message counts as accepted from the start, so no failed send
  // can fail the attempt.
  bool accepted = !reportOn;
  std::exception_ptr lastFailure;
  for (const CMessageEndpoint& destination : destinations) {
    ThrowIfStopping();
    Trace("TR: Sending email, TO address is " + destination.GetId() + ", " + destination.GetName() +
          ", " + std::to_string(destination.GetType()));
    // Caught per destination, so one refused address does not keep the others from being tried.
    try {
      SendReports(m_timings.mail, true, [&](CEmailReportGenerator& reports) {
        reports.SendJobStatusReport(CEmailGWConfiguration::kReportIncomingMessage, destination,
                                    from, message.PhoneNumber, NarrowToWide(message.UserData),
                                    message.Handset, jsSent);
      });
      accepted = true;
    } catch (const kelvor::SocketException& e) {
      lastFailure = std::current_exception();
      if (m_pFailureListener) {
        // The ladder keeps an exception from the listener out of the loop over the destinations.
        CallWithEventLogLadder(
            "CIncomingSMSProcessor::ProcessMessage - Raising Health Monitor Event", [&] {
              m_pFailureListener->OnEmailProcessorFailure(
                  destination.GetId(), std::string("SMTP Error: ") + e.what(), message.PhoneNumber,
                  message.UserData, message.Handset);
            });
      }
    } catch (...) {
      lastFailure = std::current_exception();
    }
  }
  Trace("TR: CIncomingSMSProcessor::ProcessMessage Exit");
  // With two destinations, one accepted and one refused, the answer is true and the refused one is
  // not tried again. With both refused, the second failure is rethrown, and its text becomes the
  // status.
  if (!accepted && lastFailure) std::rethrow_exception(lastFailure);
  return accepted;
}

void CIncomingSMSProcessor::ProcessNotification(const NotificationRecord& notification) {
  Trace("TR: CIncomingSMSProcessor::ProcessNotification Entry");
  const int32_t report = ReportForNotification(notification.Type);
  if (report >= 0) {
    const CMessageEndpoint destination(stEmailGateway, notification.Source.GetId(),
                                       notification.Source.GetName());
    Trace("TR: Email TO address will be " + destination.GetId() + ", " + destination.GetName() +
          ", 2");
    const std::string& phone = notification.Message.PhoneNumber;
    const std::string from = FromAddrFor(phone);
    // Nothing is caught here, so a failed send reaches Attempt, which runs the whole notification
    // again.
    SendReports(m_timings.mail, false, [&](CEmailReportGenerator& reports) {
      reports.SendJobStatusReport(report, destination, from, phone, ReportedText(notification),
                                  notification.Message.Handset, notification.Status);
    });
  }
  Trace("TR: CIncomingSMSProcessor::ProcessNotification Exit");
}

void CIncomingSMSProcessor::SendFailureNotificationTextMsg(IEmailGWClient& client,
                                                           const ReceivedMessageRecord& message) {
  Trace("TR: CIncomingSMSProcessor::SendFailureNotificationTextMsg Entry");
  std::string addresses;
  for (const CMessageEndpoint& d : DetermineDestinationEmailAddr(message)) {
    addresses += (addresses.empty() ? "" : "; ") + d.GetId();
  }
  // The second line of the SMS is the status text set by the last failed attempt. An exception
  // from this call passes through HandleMessage, which leaves the message queued for a later pass.
  client.SendMessage(
      message.PhoneNumber,
      "Could not forward text message to email address: " + addresses + "\n" + GetStateMessage(),
      "", "");
  Trace("TR: CIncomingSMSProcessor::SendFailureNotificationTextMsg Exit");
}
