#pragma once
// The e-mail gateway's health monitor: the product's monitor with three targets fed. Each
// poll reports the two processors' states (failed when a processor is in esFailure, with its
// state text as ErrorMessage); OnEmailProcessorFailure reports the event of an e-mail that
// could not be delivered, with the send-failure tags and EmailTo.
// Thread rules: polls run on the monitor's thread, failures arrive on the SMS-to-e-mail
// processor's thread; both go through the base's reporting.

#include "emailgw/processor/CSMSProcessorBase.h"
#include "emailgw/processor/IEmailProcessorFailureListener.h"
#include "foundation/health/CVelumoHealthMonitor.h"

class CVelumoEmailGWHealthMonitor : public CVelumoHealthMonitor,
                                    public IEmailProcessorFailureListener {
 public:
  CVelumoEmailGWHealthMonitor(CSMSProcessorBase& incoming, CSMSProcessorBase& outgoing,
                              Clock clock = {}, EmailTimeouts timeouts = {});
  ~CVelumoEmailGWHealthMonitor() override;

  void OnEmailProcessorFailure(const std::string& emailAddress, const std::string& errorMessage,
                               const std::string& phoneNumber, const std::string& textMessage,
                               int32_t handset) override;

 protected:
  void CheckHealth() override;

 private:
  CSMSProcessorBase& m_incoming;
  CSMSProcessorBase& m_outgoing;
};
