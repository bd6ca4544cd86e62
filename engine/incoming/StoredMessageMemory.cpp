/*
 * Recognises a message that is listed again by a key built from its contents. Contains marks an
 * entry as seen in the current listing, and EndListing closes that listing and drops entries that
 * have stayed away too long.
 */
#include "engine/incoming/StoredMessageMemory.h"

#include "engine/CSMSMessage.h"

namespace {
constexpr char kSeparator = '\x1F';
}  // namespace

std::string StoredMessageMemory::Key(const CSMSMessage& message) {
  // The separator keeps neighbouring fields apart: without it, index 1 before "23" and index 12
  // before "3" would both give "123".
  std::string key = std::to_string(message.GetIndex()) + kSeparator + message.GetTimeStamp();
  if (const auto* text = dynamic_cast<const CSMSTextMessage*>(&message)) {
    return "T" + key + kSeparator + text->GetPhoneNumber() + kSeparator +
           std::to_string(text->GetMessageType()) + kSeparator +
           std::to_string(text->GetDataCodingScheme()) + kSeparator + text->GetUserDataHeader() +
           kSeparator + text->GetUserData();
  }
  if (const auto* report = dynamic_cast<const CDeliveryReport*>(&message)) {
    return "R" + key + kSeparator + std::to_string(report->GetMessageReference()) + kSeparator +
           std::to_string(report->GetStatus());
  }
  return "?" + key;
}

bool StoredMessageMemory::Contains(const std::string& key) {
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return false;
  it->second.listed = true;
  it->second.missedListings = 0;
  return true;
}

void StoredMessageMemory::Remember(const std::string& key) { m_entries[key] = Entry{}; }

void StoredMessageMemory::Forget(const std::string& key) { m_entries.erase(key); }

void StoredMessageMemory::EndListing() {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    Entry& entry = it->second;
    // Only an unlisted entry is counted, and Contains resets the count, so the misses must be
    // consecutive.
    if (!entry.listed && ++entry.missedListings >= kListingsBeforeForgetting) {
      it = m_entries.erase(it);
      continue;
    }
    entry.listed = false;
    ++it;
  }
}
