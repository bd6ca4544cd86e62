#include "engine/logging/CSMSMessageLogger.h"

#include <exception>
#include <utility>

#include "engine/logging/CTabularLogWriter_Database.h"
#include "engine/logging/CTabularLogWriter_TextFile.h"
#include "foundation/config/CConfigVelumoLogging.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ComError.h"

namespace {

// The writer the settings ask for; none when logging is off or the type is neither the text
// file nor the database.
std::shared_ptr<CTabularLogWriter> MakeWriter(const CConfigVelumoLogging& settings) {
  if (!settings.IsEnabled()) return nullptr;
  if (settings.GetType() == CConfigVelumoLogging::LOG_TYPE_TEXT_FILE) {
    auto writer = std::make_unique<CTabularLogWriter_TextFile>();
    writer->SetFields(settings.GetFields());
    writer->SetFileName(settings.GetFilename());
    return writer;
  }
  if (settings.GetType() == CConfigVelumoLogging::LOG_TYPE_DATABASE) {
    auto writer = std::make_unique<CTabularLogWriter_Database>();
    writer->SetFields(settings.GetFields());
    writer->SetConnection(settings.GetDBDSN(), settings.GetDBUsername(), settings.GetDBPassword(),
                          settings.GetDBTableName());
    return writer;
  }
  return nullptr;
}

}  // namespace

CSMSMessageLogger::CSMSMessageLogger(std::string name, Timings timings)
    : m_name(std::move(name)), m_timings(timings) {}

CSMSMessageLogger::~CSMSMessageLogger() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  if (!m_waiting.empty()) {
    WriteToEventLogMessage(EVENTLOG_ERROR_TYPE, "CSMSMessageLogger::~CSMSMessageLogger",
                           m_name + ": " + std::to_string(m_waiting.size()) +
                               " rows could not be written before the server stopped");
  }
}

void CSMSMessageLogger::Configure(const CConfigVelumoLogging& settings) {
  std::shared_ptr<CTabularLogWriter> writer;
  try {
    writer = MakeWriter(settings);
  } catch (...) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_writer.reset();  // a writer that cannot be made leaves none
    m_waiting.clear();
    throw;
  }
  std::shared_ptr<CTabularLogWriter> replaced;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    replaced = std::exchange(m_writer, std::move(writer));
    if (!m_writer) m_waiting.clear();
    // A new destination is tried at once.
    m_retryAt = Clock::now();
  }
  m_changed.notify_all();
  // Released after the lock: a row still being written through it keeps it until it ends.
}

bool CSMSMessageLogger::HasWriter() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_writer != nullptr;
}

bool CSMSMessageLogger::WaitUntilWritten(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(m_mutex);
  return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [this] { return m_waiting.empty() && !m_writing; });
}

std::vector<std::string> CSMSMessageLogger::BuildRow(
    const std::vector<std::string>& fields, int32_t id, const std::string& phoneNumber,
    const std::string& data, const std::string& timestamp, int32_t handset, int32_t status,
    const std::string& sentTimestamp, int32_t messageType, const CMessageEndpoint& endpoint) {
  std::vector<std::string> row;
  row.reserve(fields.size());
  for (const std::string& field : fields) {
    if (field == "Id") {
      row.push_back(std::to_string(id));
    } else if (field == "PhoneNumber") {
      row.push_back(phoneNumber);
    } else if (field == "Data") {
      row.push_back(data);
    } else if (field == "Timestamp") {
      row.push_back(timestamp);
    } else if (field == "Transport") {
      row.push_back(std::to_string(handset));
    } else if (field == "Status") {
      row.push_back(std::to_string(status));
    } else if (field == "SentTimestamp") {
      row.push_back(sentTimestamp);
    } else if (field == "MessageType") {
      row.push_back(std::to_string(messageType));
    } else if (field == "SourceType" || field == "DestType") {
      row.push_back(std::to_string(endpoint.GetType()));
    } else if (field == "SourceId" || field == "DestId") {
      row.push_back(endpoint.GetId());
    } else if (field == "SourceName" || field == "DestName") {
      row.push_back(endpoint.GetName());
    } else {
      row.emplace_back();
    }
  }
  return row;
}

void CSMSMessageLogger::LogMessage(int32_t id, const std::string& phoneNumber,
                                   const std::string& data, const std::string& timestamp,
                                   int32_t handset, int32_t status,
                                   const std::string& sentTimestamp, int32_t messageType,
                                   const CMessageEndpoint& endpoint) {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_writer || m_stopping) return;
    if (m_waiting.size() >= m_timings.maxWaiting) {
      m_waiting.pop_front();
      ++m_dropped;
    }
    m_waiting.push_back(Message{++m_lastSequence, id, phoneNumber, data, timestamp, handset, status,
                                sentTimestamp, messageType, endpoint});
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  m_changed.notify_all();
}

std::string CSMSMessageLogger::Write(CTabularLogWriter& writer, const Message& m) {
  try {
    writer.AddToLog(BuildRow(writer.GetFields(), m.id, m.phoneNumber, m.data, m.timestamp,
                             m.handset, m.status, m.sentTimestamp, m.messageType, m.endpoint));
    return "";
  } catch (const platform::com::ComError& e) {
    return e.Description().empty() ? "No Description" : e.Description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown Exception";
  }
}

void CSMSMessageLogger::Run() {
  std::unique_lock<std::mutex> hold(m_mutex);
  for (;;) {
    auto due = [this] {
      return m_stopping || (!m_waiting.empty() && (!m_failing || Clock::now() >= m_retryAt));
    };
    if (m_failing && !m_waiting.empty() && !m_stopping) {
      m_changed.wait_until(hold, m_retryAt, due);
    } else {
      m_changed.wait(hold, due);
    }
    if (m_waiting.empty() || (m_stopping && m_failing)) {
      if (m_stopping) return;
      continue;
    }
    if (!due()) continue;
    std::shared_ptr<CTabularLogWriter> writer = m_writer;
    if (!writer) {
      m_waiting.clear();
      m_changed.notify_all();
      continue;
    }
    const Message message = m_waiting.front();
    m_writing = true;
    hold.unlock();
    const std::string error = Write(*writer, message);
    writer.reset();
    hold.lock();
    m_writing = false;
    std::string report;
    WORD severity = EVENTLOG_WARNING_TYPE;
    if (error.empty()) {
      // Unless Configure dropped the queue meanwhile, the message is still the first.
      if (!m_waiting.empty() && m_waiting.front().sequence == message.sequence) {
        m_waiting.pop_front();
      }
      if (m_failing) {
        report = Recovered();
        severity = EVENTLOG_INFORMATION_TYPE;
      }
    } else {
      report = Failed(error);
    }
    m_changed.notify_all();
    if (!report.empty()) {
      hold.unlock();
      WriteToEventLogMessage(severity, "CSMSMessageLogger::Run", report);
      hold.lock();
    }
  }
}

std::string CSMSMessageLogger::Failed(const std::string& error) {
  const auto now = Clock::now();
  m_failing = true;
  m_retryAt = now + std::chrono::milliseconds(m_timings.retryPauseMs);
  if (m_reported && now - m_lastReport < std::chrono::milliseconds(m_timings.reportIntervalMs)) {
    return "";
  }
  const uint32_t pause = m_timings.retryPauseMs;
  std::string text =
      m_name + " cannot be written (" + error + "); " + std::to_string(m_waiting.size()) +
      " rows wait and are tried again every " +
      (pause % 1000 == 0 ? std::to_string(pause / 1000) + " s" : std::to_string(pause) + " ms");
  if (m_dropped > 0) {
    text += "; " + std::to_string(m_dropped) + " older rows were dropped: too many waited";
  }
  m_dropped = 0;
  m_reported = true;
  m_lastReport = now;
  return text;
}

std::string CSMSMessageLogger::Recovered() {
  std::string text = m_name + " is written again; the " + std::to_string(m_waiting.size()) +
                     " rows that still wait follow";
  if (m_dropped > 0) text += "; " + std::to_string(m_dropped) + " older rows were dropped";
  m_failing = false;
  m_reported = false;
  m_dropped = 0;
  return text;
}
