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
// Thread rules: every handset worker logs and the main thread configures. Rows go through a
// writer one at a time (its own mutex, waited for without limit, serialises the writer and its
// connection); Configure only swaps the writer and never waits for a row being written, which
// ends on the writer it began with. The last holder of a replaced writer deletes it.
// Failures: those of the writer leave LogMessage to the caller.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/mailbox/CMessageEndpoint.h"

class CConfigVelumoLogging;
class CTabularLogWriter;

class CSMSMessageLogger {
 public:
  CSMSMessageLogger();
  virtual ~CSMSMessageLogger();
  CSMSMessageLogger(const CSMSMessageLogger&) = delete;
  CSMSMessageLogger& operator=(const CSMSMessageLogger&) = delete;

  // Replaces the writer by the one the settings ask for (none when logging is off or the type
  // is neither the text file nor the database).
  void Configure(const CConfigVelumoLogging& settings);

  void LogMessage(int32_t id, const std::string& phoneNumber, const std::string& data,
                  const std::string& timestamp, int32_t handset, int32_t status,
                  const std::string& sentTimestamp, int32_t messageType,
                  const CMessageEndpoint& endpoint);

  bool HasWriter();

  // The row of a message in the order of `fields`.
  static std::vector<std::string> BuildRow(const std::vector<std::string>& fields, int32_t id,
                                           const std::string& phoneNumber,
                                           const std::string& data, const std::string& timestamp,
                                           int32_t handset, int32_t status,
                                           const std::string& sentTimestamp, int32_t messageType,
                                           const CMessageEndpoint& endpoint);

 private:
  struct ActiveWriter {
    std::mutex writing;  // one row at a time
    std::unique_ptr<CTabularLogWriter> writer;
  };

  void Replace(std::shared_ptr<ActiveWriter> active);

  std::mutex m_mutex;  // guards m_active, never held while writing
  std::shared_ptr<ActiveWriter> m_active;
};
