#include "engine/logging/CSMSMessageLogger.h"

#include "engine/logging/CTabularLogWriter_Database.h"
#include "engine/logging/CTabularLogWriter_TextFile.h"
#include "foundation/config/CConfigVelumoLogging.h"

CSMSMessageLogger::CSMSMessageLogger() = default;

CSMSMessageLogger::~CSMSMessageLogger() = default;

void CSMSMessageLogger::Configure(const CConfigVelumoLogging& settings) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_writer.reset();
  if (!settings.IsEnabled()) return;
  if (settings.GetType() == CConfigVelumoLogging::LOG_TYPE_TEXT_FILE) {
    auto writer = std::make_unique<CTabularLogWriter_TextFile>();
    writer->SetFields(settings.GetFields());
    writer->SetFileName(settings.GetFilename());
    m_writer = std::move(writer);
  } else if (settings.GetType() == CConfigVelumoLogging::LOG_TYPE_DATABASE) {
    auto writer = std::make_unique<CTabularLogWriter_Database>();
    writer->SetFields(settings.GetFields());
    writer->SetConnection(settings.GetDBDSN(), settings.GetDBUsername(), settings.GetDBPassword(),
                          settings.GetDBTableName());
    m_writer = std::move(writer);
  }
}

bool CSMSMessageLogger::HasWriter() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_writer != nullptr;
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
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!m_writer) return;
  m_writer->AddToLog(BuildRow(m_writer->GetFields(), id, phoneNumber, data, timestamp, handset,
                              status, sentTimestamp, messageType, endpoint));
}
