// The incoming pass of a handset: the device's stored messages listed, received texts stored
// (incoming mailbox or SMSIncoming), logged and deleted, delivery reports matched to their
// jobs; and the notifications about jobs that applications collect in queued mode. Everything
// here runs on the handset's worker thread.

#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "engine/CSMSMessages.h"
#include "engine/EngineErrors.h"
#include "engine/handset/CHandset.h"
#include "engine/handset/CHandsets.h"
#include "engine/incoming/IncomingTables.h"
#include "engine/queue/IdReservation.h"
#include "engine/queue/ServerIdentity.h"
#include "engine/routing/CSmartRouting.h"
#include "engine/transports/CSMSTransport.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/CDatabase_com_error.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/mailbox/CMessageMailbox.h"
#include "foundation/payload/MessagePayload.h"
#include "foundation/util/StringUtils.h"

namespace {
constexpr int32_t kAllStoredMessages = 4;
constexpr int kStillTrying = 0x20;
constexpr const char* kDeleteText = "CHandset::ProcessIncomingMessages - Delete Text Message";
constexpr const char* kDeleteReport = "CHandset::ProcessIncomingMessages - Delete Status Report";
}  // namespace

bool CHandset::IsIncomingQueueEnabled() {
  return m_handsets.ReadConfiguration(
      [](CSystemConfiguration& c) { return c.IsIncomingQueueEnabled(); });
}

IncomingTables& CHandset::QueueTables() {
  if (!m_incomingTables) m_incomingTables = std::make_unique<IncomingTables>();
  const DataSource source = ConfiguredDataSource();
  m_incomingTables->UseDataSource(source.dsn, source.user, source.password,
                                  m_timings.strandedClaimSeconds);
  return *m_incomingTables;
}

bool CHandset::ProcessIncomingMessages() {
  CSMSMessages messages;
  m_transport->GetMessages(kAllStoredMessages, messages);
  bool listed = false;
  std::exception_ptr failure;  // the first that is not a text's own, thrown at the end
  for (const auto& record : messages) {
    if (const auto* text = dynamic_cast<const CSMSTextMessage*>(record.get())) {
      // Texts of a slot that does not receive, and messages stored as sent or unsent, stay on
      // the device by design and do not make the worker poll again at once.
      if (!m_incoming) continue;
      if (text->GetStatus() != 0 && text->GetStatus() != 1) continue;
      const std::string key = StoredMessageMemory::Key(*text);
      // Listing marks a message read: an unread one with the same index and content is a new
      // message in a slot the device freed (its deletion failed only in the answer).
      if (m_storedNotDeleted.Contains(key) && text->GetStatus() == 1) {
        DeleteStoredAgain(*text, key, kDeleteText);
        continue;
      }
      // One that waits does not make the worker poll again at once either.
      if (!StoreOrLeaveWaiting(*text, key, failure)) continue;
      listed = true;
      if (!DeleteFromDevice(*text, kDeleteText)) m_storedNotDeleted.Remember(key);
    } else if (const auto* report = dynamic_cast<const CDeliveryReport*>(record.get())) {
      // A report is handled again when listed again: its job no longer waits, so it changes
      // nothing, and a new report that looks the same is never skipped. One that was handled
      // but not deleted only does not count as listed; one left for a later pass (the
      // server's identity not yet known) neither.
      if (m_deliveryReports && !SettleDeliveryReport(*report)) continue;
      const std::string key = StoredMessageMemory::Key(*report);
      if (!m_storedNotDeleted.Contains(key)) listed = true;
      if (DeleteFromDevice(*report, kDeleteReport)) {
        m_storedNotDeleted.Forget(key);
      } else {
        m_storedNotDeleted.Remember(key);
      }
    }
  }
  m_storedNotDeleted.EndListing();
  m_waitingTexts.EndListing();
  if (failure) std::rethrow_exception(failure);
  return listed;
}

bool CHandset::StoreOrLeaveWaiting(const CSMSTextMessage& text, const std::string& key,
                                   std::exception_ptr& failure) {
  try {
    StoreReceivedMessage(text);
    m_waitingTexts.Stored(key);
    return true;
  } catch (const CDatabase_com_error& e) {
    // Refused for this row alone (no Id left for it, its values): the text waits, and says
    // so as its own condition. Anything else is the database's (its link, a lock, a table
    // full or missing): the pass's failure, once the rest of the listing is handled.
    const bool own = dynamic_cast<const NoIdLeft*>(&e) != nullptr ||
                     e.Blamed() == CDatabase_com_error::Blame::kRow;
    if (own) {
      m_waitingTexts.Waits(key, TrimRight(e.Description()));
      return false;
    }
    if (!failure) failure = std::current_exception();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  return false;
}

void CHandset::StoreReceivedMessage(const CSMSTextMessage& message) {
  // A Unicode message's payload is its Unicode form, which its type already names; only a
  // header (a part of a long message) needs the structured form, and then keeps its scheme.
  const bool unicodeForm =
      message.GetMessageType() == mtUnicodeMessage && message.GetUserDataHeader().empty();
  const std::string payload = FormatMessageData(message.GetUserData(), message.GetUserDataHeader(),
                                                unicodeForm ? 0 : message.GetDataCodingScheme());
  CMessageEndpoint destination;
  const bool scriptEnabled = m_handsets.ReadConfiguration(
      [](CSystemConfiguration& c) { return c.IsIncomingSMSScriptEnabled(); });
  // A script that ran takes the message: it is logged and deleted, not stored.
  const bool consumed = scriptEnabled && CallSMSReceiveScript(message.GetPhoneNumber(), payload);
  // An exception here leaves the message on the device for a later pass.
  if (!consumed && IsIncomingQueueEnabled()) {
    ReplyRouting().GetSource(message.GetPhoneNumber(), m_number, destination);
    QueueTables().Incoming().Add(message.GetPhoneNumber(), message.GetMessageType(), payload,
                                 m_number, message.GetTimeStamp(), destination.GetType(),
                                 destination.GetId(), destination.GetName());
  } else if (!consumed) {
    m_handsets.GetIncomingMailbox().Post(message.GetPhoneNumber(), message.GetMessageType(),
                                         payload, m_number, message.GetTimeStamp());
  }
  try {
    m_handsets.GetIncomingLogger().LogMessage(
        0, message.GetPhoneNumber(), payload, FormatLogTimestamp(std::time(nullptr)), m_number, 0,
        message.GetTimeStamp(), message.GetMessageType(), destination);
  } catch (...) {
    // The known label of this row, JobReturn's and spelled so, though no job is returned here.
    ReportCurrentException("CHandset::JobReturn - Logging Incomming SMS Message");
  }
}

bool CHandset::SettleDeliveryReport(const CDeliveryReport& report) {
  const int32_t reference = report.GetMessageReference();
  // Direct mode has no table of sent jobs (and its jobs ask for no report): a mailbox id is
  // never looked up in the table. Only a job this server sent from this slot can be confirmed
  // by its modem's report: other servers' slots share the handset numbers and references, and
  // until the server's identity is known to be its alone, the report waits on the device.
  // The job's values come with it: once settled as sent, a newer sent row's clean-up may
  // delete it before its notification is stored.
  const bool queued = IsOutgoingQueueEnabled();
  if (queued && !QueueTables().IdentityKnown()) return false;
  if (report.GetStatus() != kStillTrying && SettleDeliveryReportAtOnce(report)) return true;
  COutgoingQueue::Job found;
  const int32_t id = queued ? QueueTables().FindSentJob(m_number, reference, found) : -1;
  if (id == -1) {
    ReportMatchesNoJob(report);
    return true;
  }
  if (report.GetStatus() == kStillTrying) return true;  // a later report decides
  Job job;
  job.id = id;
  job.phoneNumber = std::move(found.phoneNumber);
  job.messageType = found.type;
  job.text = std::move(found.data);
  job.source = std::move(found.source);
  // The job is settled before its notification is stored: a failed update leaves the report on
  // the device, and its next pass must not store the notification a second time. Only under the
  // claim the look-up found: a row settled, purged or claimed again since is left as it is.
  const bool delivered = report.GetStatus() == 0;
  const EnumJobStatus status = delivered ? jsSent : jsDeliveryFailed;
  const COutgoingQueue::Settled settled =
      QueueTables().Outgoing().SettleReportedJob(id, found.claimedBy, status, m_number, reference);
  if (settled != COutgoingQueue::Settled::kWritten) {
    WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, "CHandset::SettleDeliveryReport",
                           "Delivery report for message reference " + std::to_string(reference) +
                               " (status " + std::to_string(report.GetStatus()) + ") on handset " +
                               std::to_string(m_number) + " found job " + std::to_string(id) +
                               ", which no longer waits for it: " +
                               (settled == COutgoingQueue::Settled::kRowGone
                                    ? "the row no longer exists"
                                    : "the row was settled or claimed again meanwhile") +
                               "; it is deleted and settles nothing");
    return true;
  }
  if (delivered) {
    StoreNotification(job, ntDeliveryReport, 0, report.GetTimeStamp(), jsSent);
  } else {
    StoreNotification(job, ntDeliveryFailure, report.GetStatus(), report.GetTimeStamp(),
                      jsDeliveryFailed);
  }
  return true;
}

bool CHandset::SettleDeliveryReportAtOnce(const CDeliveryReport& report) {
  // Only where the notification is stored as it stands: a script that is asked first sees the
  // job's values before anything is stored.
  if (!IsOutgoingQueueEnabled() || !IsIncomingQueueEnabled()) return false;
  const bool delivered = report.GetStatus() == 0;
  const NotificationTypes type = delivered ? ntDeliveryReport : ntDeliveryFailure;
  const bool wanted = NotificationWanted(type);
  if (wanted && m_handsets.ReadConfiguration(
                    [](CSystemConfiguration& c) { return c.IsNotificationScriptEnabled(); })) {
    return false;
  }
  int32_t id = -1;
  bool stored = false;
  try {
    const COutgoingQueue::ReportNotification notification{type, delivered ? 0 : report.GetStatus(),
                                                          report.GetTimeStamp(), wanted};
    if (!QueueTables().SettleReport(m_number, report.GetMessageReference(),
                                    delivered ? jsSent : jsDeliveryFailed, notification, id,
                                    stored)) {
      return false;
    }
  } catch (...) {
    // Rolled back as a whole (a collision on the notification's Id, a lost link, ...): the
    // separate statements settle the report, or leave it on the device as they do.
    return false;
  }
  if (id == -1) ReportMatchesNoJob(report);
  return true;
}

void CHandset::ReportMatchesNoJob(const CDeliveryReport& report) {
  // The rows of other servers (or of none) that wait with this handset and reference, if any.
  std::vector<std::string> others;
  if (IsOutgoingQueueEnabled()) {
    try {
      others = QueueTables().Outgoing().ReportSenders(m_number, report.GetMessageReference());
    } catch (...) {
      // Said as matching nothing: the report is deleted all the same.
    }
  }
  const std::string head =
      "Delivery report for message reference " + std::to_string(report.GetMessageReference()) +
      " (status " + std::to_string(report.GetStatus()) + ") on handset " + std::to_string(m_number);
  if (others.empty()) {
    WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, "CHandset::SettleDeliveryReport",
                           head + " matches no message waiting for a report; it is deleted");
    return;
  }
  constexpr size_t kNamed = 10;
  std::string named;
  for (size_t i = 0; i < others.size() && i < kNamed; ++i) named += (i ? ", " : "") + others[i];
  if (others.size() > kNamed) named += " and " + std::to_string(others.size() - kNamed) + " more";
  WriteToEventLogMessage(EVENTLOG_INFORMATION_TYPE, "CHandset::SettleDeliveryReport",
                         head + " matches only messages that this server (" +
                             ServerIdentity::ForProcess() +
                             ") did not send, waiting for a report: " + named +
                             "; it is deleted and settles none of them");
}

bool CHandset::DeleteFromDevice(const CSMSMessage& message, const char* function) {
  try {
    m_transport->DeleteMessage(message);
    return true;
  } catch (...) {
    ReportCurrentException(function);
    return false;
  }
}

void CHandset::DeleteStoredAgain(const CSMSMessage& message, const std::string& key,
                                 const char* function) {
  if (DeleteFromDevice(message, function)) m_storedNotDeleted.Forget(key);
}

bool CHandset::NotificationWanted(NotificationTypes type) {
  return m_handsets.ReadConfiguration([type](CSystemConfiguration& c) {
    switch (type) {
      case ntDeliveryReport:
        return c.GenDeliveryReports();
      case ntDeliveryFailure:
        return c.GenFailureReports();
      case ntMessageSent:
        return c.GenSentNotifications();
      case ntSendFailure:
        return c.GenSendFailureNotifications();
    }
    return false;
  });
}

void CHandset::StoreNotification(const Job& job, NotificationTypes type, int32_t errorCode,
                                 const std::string& timeStamp, EnumJobStatus jobStatus) {
  try {
    // Notifications are about rows of SMSOutgoing: with the jobs in the mailbox there is
    // nothing to report them on.
    if (!IsIncomingQueueEnabled() || !IsOutgoingQueueEnabled()) return;
    IncomingTables& tables = QueueTables();
    const int32_t id = job.id;
    const std::string& phoneNumber = job.phoneNumber;
    const std::string& data = job.text;
    const int32_t messageType = job.messageType;
    const JobSource& source = job.source;
    const bool wanted = NotificationWanted(type);
    const bool gateway = source.type == stEmailGateway;
    const CMessageEndpoint sender(source.type, source.id, source.name);
    if (gateway && type == ntMessageSent) {
      // Replies from that number reach the gateway's sender.
      ReplyRouting().InsertRoutingInfo(phoneNumber, m_number, sender);
    }
    if (!wanted && !gateway) return;
    // A notification that the script took is not stored; the e-mail gateway's own are
    // stored without asking it.
    if (wanted && m_handsets.ReadConfiguration([](CSystemConfiguration& c) {
          return c.IsNotificationScriptEnabled();
        }) &&
        CallNotificationScript(id, type, phoneNumber, data, errorCode)) {
      return;
    }
    tables.Notifications().Add(id, type, phoneNumber, messageType, data, m_number, errorCode,
                               timeStamp, jobStatus, source.type, source.id, source.name);
  } catch (const NoIdLeft&) {
    // Said once for the table, with its end and the notifications it cost (IdReservation).
  } catch (...) {
    ReportCurrentException("CHandset::StoreNotification");
  }
}
