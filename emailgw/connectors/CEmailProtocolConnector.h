#pragma once
// The base of the two ways e-mail reaches the gateway (polling a POP3 mailbox, or the own SMTP
// listener): the processor creates, starts, stops, questions and deletes a connector through
// these operations, and the connector hands each e-mail to the receiver.
//
// Thread rules: SetEmailReceiver and CallEmailReceiver may be called from any thread; both
// hold the connector's mutex (re-entrant for its owner), so e-mails are handed over one at a
// time.

#include <string>

#include "emailgw/connectors/IEmailReceiver.h"
#include "engine/EngineTypes.h"
#include "foundation/sync/CMutex.h"

class CEmailGWConfiguration;

class CEmailProtocolConnector {
 public:
  explicit CEmailProtocolConnector(CEmailGWConfiguration& configuration)
      : m_configuration(configuration) {}
  virtual ~CEmailProtocolConnector() = default;
  CEmailProtocolConnector(const CEmailProtocolConnector&) = delete;
  CEmailProtocolConnector& operator=(const CEmailProtocolConnector&) = delete;

  virtual void StartIncoming() = 0;
  virtual void StopIncoming() = 0;
  virtual bool IsIncomingRunning() = 0;
  virtual EnumEngineStatus GetStatus() = 0;
  virtual std::string GetStateMessage() = 0;
  // True when settings read at start have changed so that the connector must be made anew.
  virtual bool ConfigurationChanged() = 0;

  // Not owned; null unlinks.
  void SetEmailReceiver(IEmailReceiver* receiver);
  // The receiver's answer; false when no receiver is set. The receiver's failures pass on.
  bool CallEmailReceiver(const std::string& rcptTo, const std::string& rawEmail);

 protected:
  enum class Handover { kTaken, kRefused, kNoReceiver };
  // CallEmailReceiver that tells "no receiver" from a refusal, so that nothing is dropped
  // for want of a receiver.
  Handover HandOver(const std::string& rcptTo, const std::string& rawEmail);

  CEmailGWConfiguration& m_configuration;
  CMutex m_mutex;

 private:
  IEmailReceiver* m_receiver = nullptr;
};
