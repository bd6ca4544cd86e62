/*
 * Stores notifications about outgoing jobs in SMSNotifications, either directly or as SQL text
 * that a caller embeds in a larger statement. Add runs its own insert, taking its parameter list
 * from Values. InsertForEach and InsertAboutJobs run nothing: they return an INSERT ... SELECT
 * whose placeholders the caller binds in the same order. The column lists, the placeholders and
 * Values therefore have to change together.
 */
#include "engine/queue/CNotificationQueue.h"

#include "foundation/db/DBFields.h"

CNotificationQueue::CNotificationQueue(CDBConnectionDispensor* dispensor)
    : CJobQueue(dispensor, "SMSNotifications") {
  SetIdBlocks();  // the applications delete the rows as they take them
}

CNotificationQueue::~CNotificationQueue() = default;

int32_t CNotificationQueue::Add(int32_t originalId, int32_t notificationType,
                                const std::string& phoneNumber, int32_t messageType,
                                const std::string& data, int32_t handset, int32_t errorCode,
                                const std::string& timeStamp, int32_t jobStatus, int32_t sourceType,
                                const std::string& sourceId, const std::string& sourceName) {
  // Id is not in this list because InsertWithNewId supplies it; the names pair by position with
  // what Values returns.
  return InsertWithNewId(
      {"OriginalId", "Type", "PhoneNumber", "MsgType", "Data", "Handset", "ErrorCode", "TmStamp",
       "JobStatus", "SourceType", "SourceId", "SourceName"},
      Values(originalId, notificationType, phoneNumber, messageType, data, handset, errorCode,
             timeStamp, jobStatus, sourceType, sourceId, sourceName));
}

platform::db::Params CNotificationQueue::Values(int32_t originalId, int32_t notificationType,
                                                const std::string& phoneNumber, int32_t messageType,
                                                const std::string& data, int32_t handset,
                                                int32_t errorCode, const std::string& timeStamp,
                                                int32_t jobStatus, int32_t sourceType,
                                                const std::string& sourceId,
                                                const std::string& sourceName) {
  return {originalId,  notificationType,        SQLTextValue(phoneNumber),
          messageType, SQLTextValue(data),      handset,
          errorCode,   SQLTextValue(timeStamp), jobStatus,
          sourceType,  SQLTextValue(sourceId),  SQLTextValue(sourceName)};
}

// The Id is bound first, then the twelve entries of Values. No column of `rows` is read, so two
// rows would give two notifications with the same Id. The casts matter on PostgreSQL, which takes
// an untyped parameter in a SELECT list as text and would refuse it for an integer column.
std::string CNotificationQueue::InsertForEach(const std::string& rows) {
  return "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, "
         "Handset, ErrorCode, TmStamp, JobStatus, SourceType, SourceId, SourceName) "
         "SELECT CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER), ?, "
         "CAST(? AS INTEGER), ?, CAST(? AS INTEGER), CAST(? AS INTEGER), ?, CAST(? AS INTEGER), "
         "CAST(? AS INTEGER), ?, ? FROM " +
         rows;
}

std::string CNotificationQueue::InsertAboutJobs(const std::string& jobs,
                                                const std::string& condition) {
  // Every empty (or missing) text as one blank, as SQLTextValue gives it; a missing source
  // type as 0, as the job's reader gives it.
  const auto text = [](const char* column) {
    // NULLIF turns '' into NULL and COALESCE turns NULL into ' ', while 'abc' passes through both
    // unchanged.
    return std::string("COALESCE(NULLIF(") + column + ", ''), ' ')";
  };
  // The job's Id becomes OriginalId and its Type becomes MsgType; the notification's own Type is
  // the second parameter. `condition` comes last, so its parameters follow the six bound here.
  return "INSERT INTO SMSNotifications (Id, OriginalId, Type, PhoneNumber, MsgType, Data, "
         "Handset, ErrorCode, TmStamp, JobStatus, SourceType, SourceId, SourceName) "
         "SELECT CAST(? AS INTEGER), Id, CAST(? AS INTEGER), " +
         text("PhoneNumber") + ", Type, " + text("Data") +
         ", CAST(? AS INTEGER), CAST(? AS INTEGER), ?, CAST(? AS INTEGER), "
         "COALESCE(SourceType, 0), " +
         text("SourceId") + ", " + text("SourceName") + " FROM " + jobs + " WHERE " + condition;
}
