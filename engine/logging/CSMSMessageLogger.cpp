#include "engine/logging/CSMSMessageLogger.h"

#include <utility>

#include "engine/logging/CTabularLogWriter_Database.h"
#include "engine/logging/CTabularLogWriter_TextFile.h"
#include "foundation/config/CConfigVelumoLogging.h"

namespace {

// The writer the settings ask for; none when logging is off or the type is neither the text
// file nor the database.
std::unique_ptr<CTabularLogWriter> MakeWriter(const CConfigVelumoLogging& settings) {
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

CSMSMessageLogger::CSMSMessageLogger() = default;

CSMSMessageLogger::~CSMSMessageLogger() = default;

void CSMSMessageLogger::Configure(const CConfigVelumoLogging& settings) {
  std::shared_ptr<ActiveWriter> active;
  try {
    if (auto writer = MakeWriter(settings)) {
      active = std::make_shared<ActiveWriter>();
      active->writer = std::move(writer);
    }
  } catch (...) {
    Replace(nullptr);  // a writer that cannot be made leaves none
    throw;
  }
  Replace(std::move(active));
}

void CSMSMessageLogger::Replace(std::shared_ptr<ActiveWriter> active) {
  std::shared_ptr<ActiveWriter> replaced;
  std::lock_guard<std::mutex> hold(m_mutex);
  replaced = std::exchange(m_active, std::move(active));
  // Released after the lock: a row still being written through it keeps it until it ends.
}

bool CSMSMessageLogger::HasWriter() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_active != nullptr;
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
  std::shared_ptr<ActiveWriter> active;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    active = m_active;
  }
  if (!active) return;
  std::lock_guard<std::mutex> writing(active->writing);
  CTabularLogWriter& writer = *active->writer;
  writer.AddToLog(BuildRow(writer.GetFields(), id, phoneNumber, data, timestamp, handset, status,
                           sentTimestamp, messageType, endpoint));
}
