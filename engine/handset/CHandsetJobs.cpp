// The outgoing jobs of a handset: taking the next job, sending it through the transport and
// recording the outcome. Everything here runs on the handset's worker thread.

#include <algorithm>

#include "engine/CStringSARExpression.h"
#include "engine/EngineErrors.h"
#include "engine/handset/CHandset.h"
#include "engine/handset/CHandsets.h"
#include "engine/queue/CNotificationQueue.h"
#include "engine/queue/QueuedOutgoingJobs.h"
#include "engine/transports/CSMSTransport.h"
#include "engine/transports/ITransportFailureListener.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/mailbox/CMessageMailbox.h"
#include "foundation/payload/MessagePayload.h"
#include "platform/com/ComError.h"

using platform::com::ComError;

bool CHandset::IsOutgoingQueueEnabled() {
  return m_handsets.ReadConfiguration(
      [](CSystemConfiguration& c) { return c.IsOutgoingQueueEnabled(); });
}

int32_t CHandset::MaximumSendRetries() {
  if (m_maxSendRetries >= 0) return m_maxSendRetries;
  return m_handsets.ReadConfiguration(
      [](CSystemConfiguration& c) { return static_cast<int32_t>(c.GetMaxSendRetries()); });
}

QueuedOutgoingJobs& CHandset::QueuedJobs() {
  if (!m_queuedJobs) {
    m_queuedJobs = std::make_unique<QueuedOutgoingJobs>(m_number, m_timings.strandedClaimSeconds);
    m_queuedJobs->SetQuickJob(std::chrono::milliseconds(m_timings.quickJobMs));
  }
  const DataSource source = ConfiguredDataSource();
  m_queuedJobs->UseDataSource(source.dsn, source.user, source.password);
  return *m_queuedJobs;
}

CHandset::DataSource CHandset::ConfiguredDataSource() {
  return m_handsets.ReadConfiguration([](CSystemConfiguration& c) {
    return DataSource{c.GetDSN(), c.GetUsername(), c.GetPassword()};
  });
}

bool CHandset::TakeNextJob(Job& job) {
  if (IsOutgoingQueueEnabled()) {
    // A stopping server claims no more rows: they wait in the table for the next run. It goes
    // on writing the outcomes it could not write (DrainEnded waits for them).
    if (IsDraining()) {
      if (m_queuedJobs && m_queuedJobs->HasUnwrittenOutcomes()) QueuedJobs().WriteKeptOutcomes();
      return false;
    }
    const bool taken = QueuedJobs().TakeNextJob(job.id, job.phoneNumber, job.messageType, job.text,
                                                job.retryCount, job.source);
    job.queued = true;
    return taken;
  }
  PutBackHeldJobs();  // the queue was switched off
  job.queued = false;
  job.source = {};
  int32_t handset = 0;
  std::string timeStamp;
  job.id = m_handsets.GetOutgoingMailbox().TakeNext(m_number, job.phoneNumber, job.messageType,
                                                    job.text, handset, timeStamp, job.retryCount);
  return job.id != 0;
}

std::string CHandset::ProcessPhoneNumber(const std::string& phoneNumber) {
  std::string expression = m_handsets.ReadConfiguration(
      [](CSystemConfiguration& c) { return c.GetNumberProcessingExpr(); });
  return PrepareDestinationNumber(phoneNumber, expression);
}

void CHandset::ProcessJob(Job& job, bool& attemptFlag) {
  if (job.messageType < mtTextMessage || job.messageType > mtDataMessage) {
    RecordJobStatus(job, jsInvalidJobType, -1);
    return;
  }
  // Delivery reports are requested only in queued mode.
  const bool requestDeliveryReport = m_deliveryReports && job.queued;
  // Recorded after the handlers below: a sent message whose status cannot be written must not
  // be returned as a failed attempt and sent again.
  bool sent = false;
  int32_t messageReference = 0;
  std::string phone;
  std::string userData;
  try {
    phone = ProcessPhoneNumber(job.phoneNumber);
    attemptFlag = false;
    try {
      std::string userDataHeader;
      int32_t dataCodingScheme = 0;
      ParseMessageData(job.text, userData, userDataHeader, dataCodingScheme);
      messageReference =
          m_transport->SendMessage(job.id, phone, job.messageType, userData, dataCodingScheme,
                                   userDataHeader, requestDeliveryReport, attemptFlag);
    } catch (...) {
      if (attemptFlag) ++job.retryCount;
      throw;
    }
    sent = true;
  } catch (const CSendOutcomeUnknownException& e) {
    // The message may be out: it ends here rather than risk reaching its recipient twice.
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       "Message " + std::to_string(job.id) + " to " + job.phoneNumber +
                           " on handset " + std::to_string(m_number) +
                           " may have been sent: the device did not confirm it (" +
                           e.GetDescription() + "). It is not sent again.",
                       GetEventSourceName());
    Job last = job;
    last.retryCount = std::max(job.retryCount, MaximumSendRetries());
    JobReturn(last, jsErrPhoneCommsError);
    throw;
  } catch (const CCommsException&) {
    JobReturn(job, jsErrPhoneCommsError);
    throw;
  } catch (const CProtocolException& e) {
    // +CMS ERROR 28 (unidentified subscriber) and 500 (unknown error) mean the number.
    if (e.GetProtocolError() == 28 || e.GetProtocolError() == 500) {
      JobReturn(job, jsErrNumberInvalid);
    } else {
      JobReturn(job, jsErrNetworkFailure);
      ReportCurrentException("CHandset::ProcessJob");
    }
  } catch (const ComError&) {
    JobReturn(job, attemptFlag ? jsErrNumberInvalid : jsErrNetworkFailure);
    throw;
  } catch (...) {
    JobReturn(job, jsErrSystemFailure);
    throw;
  }
  if (sent) {
    RecordSentJob(job, requestDeliveryReport ? jsSentNotConfirmed : jsSent, messageReference);
    // Under JobReturn's known label, as its failure-time row is, though the send logs it here.
    LogOutgoingMessage(job, phone, userData, jsSent, true,
                       "CHandset::JobReturn - Logging SMS Message Sent");
  }
}

void CHandset::RecordSentJob(const Job& job, EnumJobStatus status, int32_t messageReference) {
  // In one statement only a notification stored as it stands: not one a script is asked about
  // first, nor the e-mail gateway's, which records the reply routing first.
  using SentRecord = QueuedOutgoingJobs::SentRecord;
  SentRecord record = SentRecord::kSeparately;
  if (job.queued && IsIncomingQueueEnabled() && job.source.type != stEmailGateway &&
      NotificationWanted(ntMessageSent) &&
      !m_handsets.ReadConfiguration(
          [](CSystemConfiguration& c) { return c.IsNotificationScriptEnabled(); })) {
    record = QueuedJobs().RecordSentWithNotification(
        job.id, status, messageReference,
        CNotificationQueue::Values(job.id, ntMessageSent, job.phoneNumber, job.messageType,
                                   job.text, m_number, 0, "", jsSent, job.source.type,
                                   job.source.id, job.source.name));
  }
  if (record == SentRecord::kBoth) return;
  StoreNotification(job, ntMessageSent, 0, "", jsSent);
  if (record == SentRecord::kSeparately) RecordJobStatus(job, status, messageReference);
}

void CHandset::RecordJobStatus(const Job& job, EnumJobStatus status, int32_t messageReference) {
  if (job.queued) {
    QueuedJobs().RecordJobStatus(job.id, status, messageReference);
    return;
  }
  // Direct mode: a sent job leaves the mailbox and then reads as sent.
  m_handsets.GetOutgoingMailbox().SetResult(job.id, status);
}

void CHandset::JobReturn(const Job& job, EnumJobStatus failureStatus) {
  const bool final = job.retryCount >= MaximumSendRetries();
  if (job.queued) {
    QueuedJobs().ReturnJob(job.id, failureStatus, job.retryCount, final);
  } else if (!final) {
    m_handsets.GetOutgoingMailbox().Requeue(job.id, job.retryCount);
  } else {
    m_handsets.GetOutgoingMailbox().SetResult(job.id, failureStatus);
  }
  if (!final) return;
  StoreNotification(job, ntSendFailure, failureStatus, "", failureStatus);
  ITransportFailureListener* listener;
  {
    CMutexLock hold(m_statusLock);
    listener = m_failureListener;
  }
  if (listener) {
    try {
      listener->ReportSendFailure("Send Failure", job.phoneNumber, job.text, job.id, m_number);
    } catch (...) {
      ReportCurrentException("CHandset::JobReturn - Raising Helf Monitor Event");
    }
  }
  LogOutgoingMessage(job, job.phoneNumber, job.text, failureStatus, false,
                     "CHandset::JobReturn - Logging SMS Message Send Failure");
}
