#pragma once
// The SMS-to-e-mail worker. Each pass makes a client object (source type e-mail gateway),
// probes the SMTP server when it is new or failed last, and then, while items wait, mails
// each received SMS as report 4 to its destinations and each notification as the report of
// its kind to the e-mail sender that caused the SMS.
//
// A received SMS counts as forwarded when at least one of its e-mails was accepted (or report
// 4 is switched off); otherwise the attempt failed. After the last failed attempt the phone
// gets an SMS saying so. An item leaves the client's queue only once it is handled: when the
// failure SMS cannot be sent either, or a stop comes during the attempts, it stays queued. An
// SMS for which no destination is found is reported to the event log and consumed. A pass that
// fails again and again (the queue database down) is said once while it lasts, and its end once
// with the count of failed passes and how long (LastingFailureThrottle).
//
// Status: "Initialising", "Stopped" (direction off, or thread ended), "Running" after a pass
// that emptied the queues, esFailure with "SMTP Error: <socket text>" or "Internal Error".
// Thread rules: the status is set on the worker and read from any thread under its lock.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "emailgw/processor/CSMSProcessorBase.h"
#include "emailgw/processor/IEmailGWClient.h"
#include "foundation/errors/LastingFailureThrottle.h"
#include "foundation/mail/CEmailSender.h"

struct IncomingProcessorTimings {
  int attempts = 5;
  DWORD attemptDelayMs = 1000;
  DWORD idleWaitMs = 10000;
  EmailTimeouts mail;
};

class CIncomingSMSProcessor : public CSMSProcessorBase {
 public:
  CIncomingSMSProcessor(CEmailGWConfiguration& config, CConfigVelumoClientOnly& clientConfig,
                        CEmailGWAccessControl& accessControl, EmailGWClientFactory factory,
                        IncomingProcessorTimings timings = {});
  ~CIncomingSMSProcessor() override;

  EnumEngineStatus GetStatus() override;
  std::string GetStateMessage() override;

  // The destinations of a received SMS: addresses in its text (when enabled), else its reply
  // routing (when enabled), else EmailGWIncomingToAddr.
  std::vector<CMessageEndpoint> DetermineDestinationEmailAddr(const ReceivedMessageRecord& message);

 protected:
  DWORD Run() override;

 private:
  void SetStatus(EnumEngineStatus status, const std::string& text);
  void SetFailure(const std::exception_ptr& failure);
  // One poll pass: makes the client, then drains the queues until they are empty or a stop is
  // asked. A failure shows in the status (in the queues, after the attempt delay) and is passed
  // on to be reported; a stop leaves the item in hand queued and ends the pass quietly.
  void RunPass(bool& handled);
  // Handles messages (when incoming is on), then notifications, one item at a time.
  void DrainQueues(IEmailGWClient& client, bool& handled);
  void ProbeSmtpServer();
  // Answers whether the SMS is forwarded (see above); throws when something outside the sends
  // failed.
  bool ProcessMessage(const ReceivedMessageRecord& message);
  void ProcessNotification(const NotificationRecord& notification);
  void HandleMessage(IEmailGWClient& client, const ReceivedMessageRecord& message);
  void HandleNotification(const NotificationRecord& notification);
  void SendFailureNotificationTextMsg(IEmailGWClient& client, const ReceivedMessageRecord& message);
  CMessageEndpoint GetContactDetails(const std::string& phoneNumber);
  // The From address for the number, by its cached contact when there is one.
  std::string FromAddrFor(const std::string& phoneNumber);
  // Runs `action` up to the configured number of attempts, each failure shown as the status
  // and followed by the attempt delay; answers whether one attempt succeeded. A stop throws.
  bool Attempt(const std::function<void()>& action);
  // A stop requested during a pass: the item in hand stays queued.
  void ThrowIfStopping();

  EmailGWClientFactory m_factory;
  IncomingProcessorTimings m_timings;
  std::mutex m_statusLock;
  EnumEngineStatus m_status = esUninitialised;
  std::string m_stateText;
  std::string m_probedServer;
  // A pass that fails again and again (the queue database down) is said once, and its end.
  LastingFailureThrottle m_passFailure;
};
