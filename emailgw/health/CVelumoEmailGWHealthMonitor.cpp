/*
 * Turns the state of the two processors and single delivery failures into health reports. The
 * base's polling calls CheckHealth, which asks both processors for their state, while
 * OnEmailProcessorFailure is called from outside for one e-mail. The processors are held by
 * reference and must outlive the monitor.
 */
#include "emailgw/health/CVelumoEmailGWHealthMonitor.h"

#include "foundation/health/CVelumoHealthMonitorConfiguration.h"

CVelumoEmailGWHealthMonitor::CVelumoEmailGWHealthMonitor(CSMSProcessorBase& incoming,
                                                         CSMSProcessorBase& outgoing, Clock clock,
                                                         EmailTimeouts timeouts)
    : CVelumoHealthMonitor(std::move(clock), timeouts),
      m_incoming(incoming),
      m_outgoing(outgoing) {}

// The polling thread calls CheckHealth of this class, so it has to end before this part of the
// object is destroyed.
CVelumoEmailGWHealthMonitor::~CVelumoEmailGWHealthMonitor() { EndThread(); }

void CVelumoEmailGWHealthMonitor::CheckHealth() {
  const auto report = [&](int target, CSMSProcessorBase& processor) {
    const std::string text = processor.GetStateMessage();
    // Only esFailure counts as failed; every other status is reported as working.
    const int state = processor.GetStatus() == esFailure ? htsFailed : htsWorking;
    ReportTargetStateWithMessage(target, state, text, false);
  };
  report(kTargetEmailOutboundProcessor, m_outgoing);
  report(kTargetEmailInboundProcessor, m_incoming);
}

void CVelumoEmailGWHealthMonitor::OnEmailProcessorFailure(const std::string& emailAddress,
                                                          const std::string& errorMessage,
                                                          const std::string& phoneNumber,
                                                          const std::string& textMessage,
                                                          int32_t handset) {
  HealthMonitorTags tags = MakeSendFailureTags(errorMessage, phoneNumber, textMessage, -1, handset);
  tags["EmailTo"] = emailAddress;
  ReportTargetState(kTargetEmailUnableToSendEmail, htsFailed, tags, false);
}
