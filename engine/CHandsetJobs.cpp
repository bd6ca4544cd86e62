// The outgoing jobs of a handset: taking the next job, sending it through the transport and
// recording the outcome. Everything here runs on the handset's worker thread.

#include "engine/CHandset.h"
#include "engine/CHandsets.h"
#include "engine/CSMSTransport.h"
#include "engine/CStringSARExpression.h"
#include "engine/EngineErrors.h"
#include "engine/ITransportFailureListener.h"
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

// A value of zero or more in m_maxSendRetries wins over the configuration, zero included; only a
// negative one lets the configured maximum through.
int32_t CHandset::MaximumSendRetries() {
  if (m_maxSendRetries >= 0) return m_maxSendRetries;
  return m_handsets.ReadConfiguration(
      [](CSystemConfiguration& c) { return static_cast<int32_t>(c.GetMaxSendRetries()); });
}

// Answers false when the mailbox gives id 0, which stands for no job. The source fields are
// cleared here because TakeNext is not given them, and a Job used again would keep those of the
// job before.
bool CHandset::TakeNextJob(Job& job) {
  if (IsOutgoingQueueEnabled()) {
    ThrowCOMError(E_FAIL, "The outgoing queue table is not available in this build");
  }
  job.sourceType = 0;
  job.sourceId.clear();
  job.sourceName.clear();
  int32_t handset = 0;
  std::string timeStamp;
  job.id = m_handsets.GetOutgoingMailbox().TakeNext(m_number, job.phoneNumber, job.messageType,
                                                    job.text, handset, timeStamp,
                                                    job.retryCount);
  return job.id != 0;
}

std::string CHandset::ProcessPhoneNumber(const std::string& phoneNumber) {
  std::string expression = m_handsets.ReadConfiguration(
      [](CSystemConfiguration& c) { return c.GetNumberProcessingExpr(); });
  return PrepareDestinationNumber(phoneNumber, expression);
}

void CHandset::ProcessJob(Job& job, bool& attemptFlag) {
  // A type outside the range is final at once: no retry, no listener call and no exception.
  if (job.messageType < mtTextMessage || job.messageType > mtDataMessage) {
    RecordJobStatus(job.id, jsInvalidJobType, -1);
    return;
  }
  // Delivery reports are requested only in queued mode.
  const bool requestDeliveryReport = false;
  try {
    const std::string phone = ProcessPhoneNumber(job.phoneNumber);
    attemptFlag = false;
    int32_t messageReference = 0;
    try {
      std::string userData;
      std::string userDataHeader;
      int32_t dataCodingScheme = 0;
      ParseMessageData(job.text, userData, userDataHeader, dataCodingScheme);
      messageReference = m_transport->SendMessage(job.id, phone, job.messageType, userData,
                                                  dataCodingScheme, userDataHeader,
                                                  requestDeliveryReport, attemptFlag);
    } catch (...) {
      // Only a real attempt uses up a retry. A failure before the transport sets attemptFlag, as
      // in ParseMessageData, returns the job with its count unchanged.
      if (attemptFlag) ++job.retryCount;
      throw;
    }
    RecordJobStatus(job.id, m_deliveryReports ? jsSentNotConfirmed : jsSent, messageReference);
  } catch (const CCommsException&) {
    JobReturn(job, jsErrPhoneCommsError);
    throw;
  } catch (const CProtocolException& e) {
    // +CMS ERROR 28 (unidentified subscriber) and 500 (unknown error) mean the number.
    if (e.GetProtocolError() == 28 || e.GetProtocolError() == 500) {
      // A protocol error is not thrown on, so ProcessJob then returns normally. The job is still
      // requeued while retries are left; the status given here is recorded only with the last
      // failure.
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
}

void CHandset::RecordJobStatus(int32_t id, EnumJobStatus status, int32_t /*messageReference*/) {
  // Direct mode: a sent job leaves the mailbox and then reads as sent.
  m_handsets.GetOutgoingMailbox().SetResult(id, status);
}

// With a maximum of 3, a job taken with count 0 is requeued after its first and second attempts (1
// and 2 are below 3); the third makes the count 3 and the failure final. A maximum of 0 makes the
// first failure final.
void CHandset::JobReturn(const Job& job, EnumJobStatus failureStatus) {
  const bool final = job.retryCount >= MaximumSendRetries();
  if (!final) {
    m_handsets.GetOutgoingMailbox().Requeue(job.id, job.retryCount);
    return;
  }
  m_handsets.GetOutgoingMailbox().SetResult(job.id, failureStatus);
  ITransportFailureListener* listener;
  {
    // The lock covers only the copy of the pointer, so the listener runs without it and may itself
    // call what takes m_statusLock.
    CMutexLock hold(m_statusLock);
    listener = m_failureListener;
  }
  if (listener) {
    try {
      listener->ReportSendFailure("Send Failure", job.phoneNumber, job.text, job.id, m_number);
    } catch (...) {
      // The result is already recorded, and JobReturn runs inside ProcessJob's handlers: an
      // exception let out here would replace the one they are about to throw on.
      ReportCurrentException("CHandset::JobReturn - Raising Helf Monitor Event");
    }
  }
}
