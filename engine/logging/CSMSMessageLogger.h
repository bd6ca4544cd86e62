#pragma once
// The message log of one direction (outgoing: sent and failed jobs; incoming: received
// messages). Configure chooses the writer from the direction's settings: a text file, a
// database table, or none (logging off). LogMessage turns a message into a row of texts in the
// order of the configured fields and hands it to the writer.
//
// Fields: Id, PhoneNumber, Data, Timestamp, Transport (handset number), Status, SentTimestamp,
// MessageType, SourceType/DestType, SourceId/DestId, SourceName/DestName (both names of a pair
// give the message's endpoint: the source of an outgoing, the destination of an incoming
// message); any other name gives an empty value.
//
// Logging never holds up the caller: LogMessage only queues the message, and a thread of the
// logger writes the queue in order through the writer configured at the time of writing. A
// destination that fails is backed off: the row is tried again after Timings::retryPauseMs
// (at once after a Configure), rows wait meanwhile (the oldest dropped beyond
// Timings::maxWaiting), and a warning goes to the event log at most once per
// Timings::reportIntervalMs while it fails, with one information event when a row is written
// again.
// The destruction writes what waits unless the destination is failing, and reports the rows
// it could not write.
//
// Thread rules: every handset worker logs and the main thread configures; neither ever waits
// for a row being written. The logger's thread alone calls the writer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/mailbox/CMessageEndpoint.h"

class CConfigVelumoLogging;
class CTabularLogWriter;

// The back-off of a failing destination; the defaults are the server's, tests shorten them.
struct MessageLogTimings {
  uint32_t retryPauseMs = 30000;      // before a failed row is tried again
  uint32_t reportIntervalMs = 60000;  // between two warnings while it fails
  size_t maxWaiting = 10000;          // rows kept for a failing destination
};

class CSMSMessageLogger {
 public:
  using Timings = MessageLogTimings;

  // `name` begins the event-log texts ("Outgoing message log").
  explicit CSMSMessageLogger(std::string name = "Message log", Timings timings = {});
  virtual ~CSMSMessageLogger();
  CSMSMessageLogger(const CSMSMessageLogger&) = delete;
  CSMSMessageLogger& operator=(const CSMSMessageLogger&) = delete;

  // Replaces the writer by the one the settings ask for (none when logging is off or the type
  // is neither the text file nor the database). Rows that wait go to the new writer; with
  // logging off they are dropped.
  void Configure(const CConfigVelumoLogging& settings);

  // Queues the message for the writer; does nothing while logging is off.
  void LogMessage(int32_t id, const std::string& phoneNumber, const std::string& data,
                  const std::string& timestamp, int32_t handset, int32_t status,
                  const std::string& sentTimestamp, int32_t messageType,
                  const CMessageEndpoint& endpoint);

  bool HasWriter();
  // Waits up to the time for every queued row to be written; false when rows still wait.
  bool WaitUntilWritten(uint32_t timeoutMs);

  // The row of a message in the order of `fields`.
  static std::vector<std::string> BuildRow(const std::vector<std::string>& fields, int32_t id,
                                           const std::string& phoneNumber, const std::string& data,
                                           const std::string& timestamp, int32_t handset,
                                           int32_t status, const std::string& sentTimestamp,
                                           int32_t messageType, const CMessageEndpoint& endpoint);

 private:
  using Clock = std::chrono::steady_clock;
  struct Message {
    uint64_t sequence;  // tells a message from one queued after a Configure emptied the queue
    int32_t id;
    std::string phoneNumber, data, timestamp;
    int32_t handset, status;
    std::string sentTimestamp;
    int32_t messageType;
    CMessageEndpoint endpoint;
  };

  void Run();
  // Writes one message through `writer`; the failure's text, empty on success.
  static std::string Write(CTabularLogWriter& writer, const Message& message);
  // Under m_mutex: record a failed or a first good write after failures; each answers the
  // event-log text to report (empty: nothing due), written once the lock is released.
  std::string Failed(const std::string& error);
  std::string Recovered();

  const std::string m_name;
  const Timings m_timings;
  std::mutex m_mutex;  // guards everything below; never held while writing
  std::condition_variable m_changed;
  std::shared_ptr<CTabularLogWriter> m_writer;
  std::deque<Message> m_waiting;
  uint64_t m_lastSequence = 0;
  bool m_writing = false;  // the thread is writing the first waiting message
  bool m_stopping = false;
  // Back-off of a failing destination.
  bool m_failing = false;
  Clock::time_point m_retryAt;
  Clock::time_point m_lastReport;
  bool m_reported = false;
  size_t m_dropped = 0;  // since the last report
  std::thread m_thread;  // started with the first queued message
};
