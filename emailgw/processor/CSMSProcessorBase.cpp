/*
 * Gives both gateway workers their trace log, report generators and the choice of a From address.
 * The log is one shared pointer, replaced in SetLogging and read in Trace and Log, under the same
 * mutex each time. SendReports takes its own reference through Log, so one log serves the whole
 * call even if logging is switched meanwhile. DetermineFromAddr prefers the contact's own address
 * and falls back to the configured one.
 */
#include "emailgw/processor/CSMSProcessorBase.h"

#include <optional>

#include "emailgw/config/CEmailGWConfiguration.h"
#include "emailgw/reports/CEmailReportGenerator.h"
#include "emailgw/text/EmailGWStringUtils.h"
#include "platform/mail/MailAddress.h"

// m_contacts is built with a pointer to m_dispensor, so the dispenser must stay declared before
// it: members are built in declaration order and destroyed in reverse.
CSMSProcessorBase::CSMSProcessorBase(CEmailGWConfiguration& config,
                                     CConfigVelumoClientOnly& clientConfig,
                                     CEmailGWAccessControl& accessControl)
    : CWorkerThread(false),
      m_config(config),
      m_clientConfig(clientConfig),
      m_accessControl(accessControl),
      m_dispensor(&clientConfig),
      m_contacts(&m_dispensor) {}

CSMSProcessorBase::~CSMSProcessorBase() = default;

void CSMSProcessorBase::SetLogging(bool enable, const std::string& path) {
  CMutexLock lock(m_logMutex);
  if (enable && !path.empty()) {
    if (m_log && m_log->GetFilename() != path) m_log.reset();
    if (!m_log) {
      m_log = std::make_shared<CLogFile>(path);
      CLogFile::Write(m_log.get(), "TR: Logging enabled (Velumo 5.2)");
    }
    return;
  }
  if (m_log) {
    CLogFile::Write(m_log.get(), "TR: Logging disabled (Velumo 5.2)");
    m_log.reset();
  }
}

void CSMSProcessorBase::Trace(const std::string& line) {
  CMutexLock lock(m_logMutex);
  CLogFile::Write(m_log.get(), line);
}

std::shared_ptr<CLogFile> CSMSProcessorBase::Log() {
  CMutexLock lock(m_logMutex);
  return m_log;
}

void CSMSProcessorBase::SendReports(const EmailTimeouts& timeouts, bool rethrow,
                                    const std::function<void(CEmailReportGenerator&)>& send,
                                    CReportMailQueue* queue) {
  // Declared before the generator, which gets only a raw pointer, so that the log outlives it.
  const std::shared_ptr<CLogFile> log = Log();
  CEmailReportGenerator reports(m_config, log.get(), timeouts);
  reports.SetRethrowOnFailure(rethrow);
  reports.SetStopRequest(&GetStopRequest());
  // The queue is given the shared pointer itself, as this function's own reference ends on return.
  if (queue != nullptr) reports.SetQueue(queue, log);
  send(reports);
}

std::string CSMSProcessorBase::DetermineFromAddr(const std::string& phoneNumber,
                                                 const CMessageEndpoint& contact) {
  Trace("TR: CSMSProcessorBase::DetermineFromAddr Entry");
  std::string from = FormatEmailAddress(contact.GetId(), contact.GetName());
  if (from.empty()) {
    const std::string address = m_config.GetEmailAddr();
    if (address.empty()) {
      // No default From address: the e-mail goes out with an empty one.
    } else if (address.front() == '*') {
      // The number is written as a local part is ("<Unknown>" quoted), so that From stays one
      // mailbox.
      from = platform::mail::WriteLocalPart(phoneNumber) + address.substr(1);
      Trace("TR: Using Default From address (with tag replacement): " + from);
    } else if (m_config.GetEmailAddrInsertNumber() &&
               m_config.GetOutgoingExtractNumberFromToAddr()) {
      // In place of the local part, up to the '@' that ends it.
      const std::optional<platform::mail::MailAddress> own =
          platform::mail::ReadMailboxText(address);
      // Parsing finds the '@' after a quoted local part, so "sms@gw"@gw.example yields gw.example.
      // An address without a domain, such as gateway, is used unchanged.
      from = own && !own->domain.empty()
                 ? platform::mail::WriteLocalPart(phoneNumber) + "@" + own->domain
                 : address;
      Trace("TR: Using Default From address (with number inserted): " + from);
    } else {
      from = address;
      Trace("TR: Using Default From address: " + from);
    }
  }
  Trace("TR: CSMSProcessorBase::DetermineFromAddr Exit");
  return from;
}
