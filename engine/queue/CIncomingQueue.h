#pragma once
// The table SMSIncoming: received messages waiting for an application. The server only adds
// rows; clients read and delete them, the engine counts and purges them (CJobQueue).
// Failures leave as CDatabase_com_error. Thread rules: one thread at a time.

#include <cstdint>
#include <string>

#include "engine/queue/CJobQueue.h"

class CIncomingQueue : public CJobQueue {
 public:
  explicit CIncomingQueue(CDBConnectionDispensor* dispensor);
  ~CIncomingQueue() override;

  // Adds a received message with the routing source of its sender (type 0 and empty texts when
  // unknown). Empty texts are stored as one blank, an empty time stamp as empty. Returns the Id.
  int32_t Add(const std::string& phoneNumber, int32_t type, const std::string& data,
              int32_t handset, const std::string& timeStamp, int32_t destType,
              const std::string& destId, const std::string& destName);
};
