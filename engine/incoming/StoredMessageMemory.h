#pragma once
// What a handset stored from its device but could not delete there: such a message is listed
// again (then as read), and must not be stored a second time. Each record is known by its
// kind, storage index and content (not its storage status); an entry is forgotten once its
// deletion succeeds or once the device has not listed it for kListingsBeforeForgetting
// listings in a row (the transport may list another storage in each pass, so one listing
// without it proves nothing).
//
// Thread rules: the handset's worker thread only.

#include <cstddef>
#include <map>
#include <string>

class CSMSMessage;

class StoredMessageMemory {
 public:
  static constexpr int kListingsBeforeForgetting = 8;

  // The record's identity: kind, storage index and every field of its content.
  static std::string Key(const CSMSMessage& message);

  // True when the key was remembered; it then counts as listed in the current listing.
  bool Contains(const std::string& key);
  void Remember(const std::string& key);
  void Forget(const std::string& key);
  // Ends a listing: entries the listing did not show age by one and are forgotten when too old.
  void EndListing();
  size_t Size() const { return m_entries.size(); }

 private:
  struct Entry {
    int missedListings = 0;
    bool listed = true;
  };
  std::map<std::string, Entry> m_entries;
};
