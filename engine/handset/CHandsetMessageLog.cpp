// A handset worker's message-log rows for its outgoing jobs and its reply routing. Everything
// here runs on the handset's worker thread.

#include <ctime>

#include "engine/EngineErrors.h"
#include "engine/handset/CHandset.h"
#include "engine/handset/CHandsets.h"
#include "engine/routing/CSmartRouting.h"
#include "foundation/util/StringUtils.h"

void CHandset::LogOutgoingMessage(const Job& job, const std::string& phoneNumber,
                                  const std::string& data, EnumJobStatus status, bool sent,
                                  const std::string& function) {
  try {
    const std::string now = FormatLogTimestamp(std::time(nullptr));
    m_handsets.GetOutgoingLogger().LogMessage(
        job.id, phoneNumber, data, now, m_number, status, sent ? now : std::string(),
        job.messageType, CMessageEndpoint(job.source.type, job.source.id, job.source.name));
  } catch (...) {
    ReportCurrentException(function);
  }
}

CSmartRouting& CHandset::ReplyRouting() {
  if (!m_replyRouting) {
    m_routingDispensor = std::make_unique<CDBConnectionDispensor>();
    m_replyRouting = std::make_unique<CSmartRouting>(m_routingDispensor.get());
  }
  // The connection opened next uses the data source configured now.
  const DataSource source = ConfiguredDataSource();
  m_routingDispensor->SetConnectionParameters(source.dsn, source.user, source.password);
  return *m_replyRouting;
}
