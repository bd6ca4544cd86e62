#pragma once
// The work behind the client library's public object: sends (with an optional wait for the
// outcome), job status, fetches of received messages and notifications with waits, and whether
// a send is accepted now. For each direction the configuration chooses the road once, at
// construction: the queue tables (OutgoingQueueEnabled, IncomingQueueEnabled) or the engine of
// the local server over the bus. On the engine road a send starts an installed server that does
// not run (through the bus, as its first client's call would) and waits, at most the call
// time-out, for its engine; a status query or a fetch never starts it. A post that a server
// refused as it ended (CO_E_SERVER_STOPPING: it took nothing) goes the same way once more.
//
// Construction reads the configuration through the broker, falling back to the store; when it
// cannot be read at all, or a queue is on and the database password cannot be decrypted by this
// process, the constructor throws a COM error "Could not read the Velumo configuration: ..." (the
// failure also goes to the event log). It never goes on in engine mode on a configuration it
// could not read. With a queue on it loads the queue tables' module (ClientQueues.h), whose
// failure it throws as well (and logs); in engine mode the database layer is never loaded.
//
// Waits are milliseconds: -1 waits without limit, 0 tries once, any other negative value fails
// with E_INVALIDARG before anything is done. They poll every ClientTimings::pollMs.
//
// Failures are COM errors (platform::com::ComError) and CDatabase_com_error; nothing is caught.
// Thread rules: one thread at a time (no locks, no threads of its own).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/CMessageReceiver.h"
#include "client/CVelumoServerConnection.h"
#include "client/ClientQueues.h"
#include "client/ClientRecords.h"
#include "engine/EngineTypes.h"
#include "foundation/config/CConfigVelumoClientOnly.h"

struct ClientTimings {
  uint32_t pollMs = 1000;
  // The least a message wait lasts in engine mode (a wait of 0 included).
  uint32_t engineMessageWaitMs = 15000;
};

class CVelumoClientCore {
 public:
  // `queueModule`: the queue tables' module to load instead of the one beside the library.
  explicit CVelumoClientCore(ClientTimings timings = {}, const std::string& queueModule = {});
  ~CVelumoClientCore();
  CVelumoClientCore(const CVelumoClientCore&) = delete;
  CVelumoClientCore& operator=(const CVelumoClientCore&) = delete;

  // Bounds each call to the engine and the service manager (default: the bus's own time-out).
  void SetCallTimeout(int milliseconds) {
    m_callTimeoutMs = milliseconds;
    m_server.SetCallTimeout(milliseconds);
  }
  // Without a call time-out, how long an engine call waits for a server being started: the
  // bus's own call time-out.
  static constexpr int kServerStartWaitMs = 25000;

  // Both: the text goes to the bus as it is given (SubmitMessage).
  int32_t SendTextMessage(const std::string& phoneNumber, std::string message, int32_t waitTimeout,
                          const std::string& sourceId, const std::string& sourceName);
  int32_t SendUnicodeMessage(const std::string& phoneNumber, std::string hexText,
                             int32_t waitTimeout, const std::string& sourceId,
                             const std::string& sourceName);
  int32_t SendDataMessage(const std::string& phoneNumber, int32_t dataCodingScheme,
                          const std::string& userData, const std::string& userDataHeader,
                          int32_t waitTimeout);
  // Stores or hands over one message and answers its identifier; then, unless waitTimeout is
  // 0, polls its status until it is final or the wait is over (the status is not answered:
  // ask GetSendStatus). On the engine road a status that cannot be asked now (its server ending,
  // gone or being started) is asked again, and the wait ends early once it
  // never can be (the server that took the job has ended: none runs, or the one there never
  // gave out the id). Other failures during the wait leave the message sent or stored. A phone
  // number that engine::CheckStoredPhoneNumber (queue mode) or CheckPhoneNumber (engine mode)
  // refuses fails with E_INVALIDARG before anything is stored or sent. The payload goes into
  // the bus call as it is given: a caller done with it moves it in.
  int32_t SubmitMessage(const std::string& phoneNumber, int32_t type, std::string payload,
                        int32_t waitTimeout, const std::string& sourceId,
                        const std::string& sourceName);
  // Engine mode asks the engine of a server that runs, in whatever state: running, draining its
  // workers for a stop or stopped, it answers from its mailbox. Without a running server it
  // fails "Cannot get status non-queued message (Velumo Engine not running)"; it does not
  // start one. A server that never gave out the id (one started after the job's server ended) fails
  // E_INVALIDARG "unknown message id".
  EnumJobStatus GetSendStatus(int32_t messageId);
  bool WaitForMessage(int32_t waitTimeout, ReceivedMessageRecord& record);
  // With the incoming queue off there are no notifications: false once the wait is over (a
  // wait of -1, which could never end, answers at once).
  bool WaitForNotification(int32_t waitTimeout, NotificationRecord& record);
  // Whether a send would be taken now: as a send, it starts an installed server that does not
  // run, and waits for one being started.
  bool IsReadyToSend();
  // One try for the next message or notification, handed to `handle` once it is this
  // caller's and before its removal from the incoming queue is committed: no other reader
  // handles it meanwhile, and when `handle` throws, the row stays for a later try (engine mode
  // has no queue to keep it in: the engine has handed it over already). What `handle` does on
  // this object's queues (a job it sends) is committed with the removal; it must not take
  // another row here (E_UNEXPECTED).
  bool HandleNextMessage(const CMessageReceiver::MessageHandler& handle);
  bool HandleNextNotification(const CMessageReceiver::NotificationHandler& handle);

  int32_t GetActiveHandset() const { return m_activeHandset; }
  void SetActiveHandset(int32_t handset) { m_activeHandset = handset; }
  int32_t GetSourceType() const { return m_sourceType; }
  void SetSourceType(int32_t sourceType) { m_sourceType = sourceType; }

  bool IsOutgoingQueueEnabled() const { return m_outgoingQueue; }
  bool IsIncomingQueueEnabled() const { return m_incomingQueue; }

 private:
  // The engine's state once a server being started has started, bounded by the call time-out
  // (kServerStartWaitMs without one). `startServer`: an installed server that does not run is
  // started through the bus first (sends; a status or a fetch never starts it).
  EnumEngineStatus WaitForEngine(bool startServer);
  // The engine when it runs; else the failure `notRunningText`, or `stoppingText` (when given)
  // while the engine drains its workers for a stop.
  std::shared_ptr<engine::SMSEngineProxy> RunningEngine(const char* notRunningText,
                                                        bool startServer,
                                                        const char* stoppingText = nullptr);
  // A send's status during its wait on the engine road: jsPending while it cannot be asked now,
  // nothing once it never can be.
  std::optional<EnumJobStatus> StatusWhileWaiting(int32_t id);
  // Tries until `fetch` succeeds or the wait is over.
  template <typename Fetch>
  bool Poll(uint32_t waitTimeout, uint32_t start, Fetch fetch);

  int32_t m_activeHandset = 0;
  int32_t m_sourceType = 1;
  std::string m_errorText;
  CConfigVelumoClientOnly m_config;
  std::unique_ptr<IClientQueues> m_queues;  // only with a queue on
  CVelumoServerConnection m_server;
  CMessageReceiver m_receiver;
  const ClientTimings m_timings;
  int m_callTimeoutMs = -1;
  bool m_outgoingQueue = false;
  bool m_incomingQueue = false;
};
