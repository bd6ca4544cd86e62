#pragma once
// Who sent a queued outgoing job: the SourceType, SourceId and SourceName columns of
// SMSOutgoing. Header only, so that the client core names it without the queue tables' module.

#include <cstdint>
#include <string>

struct JobSource {
  int32_t type = 0;
  std::string id;
  std::string name;
};
