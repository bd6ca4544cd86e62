#pragma once
// The base of the gateway's two workers (SMS to e-mail, e-mail to SMS): a worker thread with
// the gateway's shared objects (configuration, client-only configuration, access control; not
// owned), its own database connection and contacts cache, a trace log that follows the logging
// switches, an optional failure listener, and the rule for the From address of the e-mails the
// gateway sends.
//
// Thread rules: the trace log is replaced under the processor's log lock; a user takes the
// current log with Log() and keeps it alive while in use, so connector threads that hand over
// e-mail may write while the worker switches logging, and no lock is held while mail goes out.
// SetFailureListener is called before Start. DetermineFromAddr runs on any thread and reads
// the configuration through its locked getters. A subclass stops its thread in its own
// destructor (see CWorkerThread).

#include <functional>
#include <memory>
#include <string>

#include "emailgw/contacts/CSMSContactsCache.h"
#include "emailgw/processor/IEmailProcessorFailureListener.h"
#include "engine/EngineTypes.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "foundation/log/CLogFile.h"
#include "foundation/mailbox/CMessageEndpoint.h"
#include "foundation/sync/CMutex.h"
#include "foundation/thread/CWorkerThread.h"

class CConfigVelumoClientOnly;
class CEmailGWAccessControl;
class CEmailGWConfiguration;
class CEmailReportGenerator;
class CReportMailQueue;
struct EmailTimeouts;

class CSMSProcessorBase : public CWorkerThread {
 public:
  CSMSProcessorBase(CEmailGWConfiguration& config, CConfigVelumoClientOnly& clientConfig,
                    CEmailGWAccessControl& accessControl);
  ~CSMSProcessorBase() override;

  // esFailure when the processor has failed.
  virtual EnumEngineStatus GetStatus() = 0;
  virtual std::string GetStateMessage() = 0;

  // On with a path: a log on that path (a log on another path is dropped without a closing
  // line; a new one writes "TR: Logging enabled (Velumo 5.2)"). Off, or no path: an existing
  // log writes "TR: Logging disabled (Velumo 5.2)" and is dropped. Log file failures pass on.
  void SetLogging(bool enable, const std::string& path);
  void SetFailureListener(IEmailProcessorFailureListener* listener) {
    m_pFailureListener = listener;
  }

  // The From address of an e-mail sent for the phone number: the known contact's address
  // (with its name), else EmailGWEmailAddr with '*' standing for the number, or with the
  // number as its local part while EmailGWEmailAddrInsertNumber and
  // EmailGWOutgoingExtractNumberFromToAddr are both on; empty when there is none.
  std::string DetermineFromAddr(const std::string& phoneNumber, const CMessageEndpoint& contact);

  // Writes one trace line while logging is on.
  void Trace(const std::string& line);

 protected:
  // The current trace log; null while logging is off.
  std::shared_ptr<CLogFile> Log();
  // Hands `send` a report generator on the current log that watches this thread's stop
  // request; a failed mail passes on when `rethrow` is set. With a queue the reports go to it.
  void SendReports(const EmailTimeouts& timeouts, bool rethrow,
                   const std::function<void(CEmailReportGenerator&)>& send,
                   CReportMailQueue* queue = nullptr);

  CEmailGWConfiguration& m_config;
  CConfigVelumoClientOnly& m_clientConfig;
  CEmailGWAccessControl& m_accessControl;
  IEmailProcessorFailureListener* m_pFailureListener = nullptr;
  CDBConnectionDispensor m_dispensor;
  CSMSContactsCache m_contacts;
  // Guards m_log; held beyond one Trace line keeps a group of lines together.
  CMutex m_logMutex;

 private:
  // Declared last so that it goes first, before the cache and the connection.
  std::shared_ptr<CLogFile> m_log;
};
