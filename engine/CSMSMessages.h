#pragma once
// An owning list of message records in the order the driver added them. Destroying or clearing
// the list deletes every record.

#include <memory>
#include <vector>

#include "engine/CSMSMessage.h"

class CSMSMessages {
 public:
  using List = std::vector<std::unique_ptr<CSMSMessage>>;

  CSMSMessages() = default;
  virtual ~CSMSMessages() = default;
  CSMSMessages(const CSMSMessages&) = delete;
  CSMSMessages& operator=(const CSMSMessages&) = delete;

  // Appends the record and takes ownership of it.
  void Add(std::unique_ptr<CSMSMessage> message) { m_messages.push_back(std::move(message)); }
  void Clear() { m_messages.clear(); }
  size_t Size() const { return m_messages.size(); }

  List::const_iterator Begin() const { return m_messages.begin(); }
  List::const_iterator End() const { return m_messages.end(); }
  List::const_iterator begin() const { return m_messages.begin(); }
  List::const_iterator end() const { return m_messages.end(); }

 private:
  List m_messages;
};
