/*
 * Binds the table SMSIncoming to the shared queue code, which chooses the Id and repeats failed
 * inserts.
 */
#include "engine/queue/CIncomingQueue.h"

#include "foundation/db/DBFields.h"

CIncomingQueue::CIncomingQueue(CDBConnectionDispensor* dispensor)
    : CJobQueue(dispensor, "SMSIncoming") {
  SetIdBlocks();  // the applications delete the rows as they take them
}

CIncomingQueue::~CIncomingQueue() = default;

int32_t CIncomingQueue::Add(const std::string& phoneNumber, int32_t type, const std::string& data,
                            int32_t handset, const std::string& timeStamp, int32_t destType,
                            const std::string& destId, const std::string& destName) {
  // Names and values pair up by position, so change both lists together. The time stamp skips
  // SQLTextValue, which is why an empty one is not stored as a blank.
  return InsertWithNewId(
      {"Type", "PhoneNumber", "Data", "Handset", "TmStamp", "DestType", "DestId", "DestName"},
      {type, SQLTextValue(phoneNumber), SQLTextValue(data), handset, platform::db::Value(timeStamp),
       destType, SQLTextValue(destId), SQLTextValue(destName)});
}
