/*
 * Adds jobs to SMSOutgoing and looks up their status, leaving the table access to the inherited
 * queue methods.
 */
#include "client/CClientOutgoingQueue.h"

#include "foundation/db/DBFields.h"

int32_t CClientOutgoingQueue::AddJob(const std::string& phoneNumber, int32_t type,
                                     const std::string& data, int32_t handset,
                                     const Source& source) {
  // Values match the column names by position, and Type precedes PhoneNumber here, unlike in the
  // parameter list.
  return InsertWithNewId(
      {"Type", "PhoneNumber", "Data", "Handset", "Status", "SourceType", "SourceId", "SourceName"},
      {type, SQLTextValue(phoneNumber), SQLTextValue(data), handset,
       static_cast<int32_t>(jsPending), source.type, SQLTextValue(source.id),
       SQLTextValue(m_widths.Fit(*this, "SourceName", source.name))});
}

EnumJobStatus CClientOutgoingQueue::GetJobStatus(int32_t id) {
  EnumJobStatus status = jsSent;
  // When the base lookup returns false, status is ignored, whatever it holds.
  return COutgoingQueue::GetJobStatus(id, status) ? status : jsSent;
}
