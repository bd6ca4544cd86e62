#pragma once
// The received texts of one handset that could not be stored: the database refused their rows
// (no Id left in SMSIncoming, a value it does not take). Each one waits on the device
// alone: the handset handles the rest of its listing (delivery reports, other texts) in the same
// pass and tries the waiting text again at its next listing, deleting it once it is stored.
//
// The event log hears the condition once when it begins, with the reason (each differing reason
// once), and once when no text waits any more, with the count of texts that waited and for how
// long. A text that is stored while others were refused within the quiet time does not end it
// (LastingCondition). A waiting text that the device no longer lists for
// StoredMessageMemory::kListingsBeforeForgetting listings in a row (the transport may list
// another storage in each pass) no longer counts as waiting.
//
// Thread rules: the handset's worker thread only.

#include <cstdint>
#include <string>

#include "engine/incoming/StoredMessageMemory.h"
#include "foundation/errors/LastingCondition.h"

class WaitingTexts {
 public:
  WaitingTexts(int32_t handset, LastingCondition::Clock::duration quiet);

  // A text listed now (its StoredMessageMemory::Key) could not be stored, for `reason`.
  void Waits(const std::string& key, const std::string& reason);
  // A text listed now was stored: it no longer waits.
  void Stored(const std::string& key);
  // Ends a listing: texts it did not show age; when none waits any more, the end is said (once
  // the quiet time has gone by since the last refusal).
  void EndListing();
  // Whether a text waits on the device.
  bool Any() const { return m_waiting.Size() != 0; }

 private:
  const int32_t m_handset;
  StoredMessageMemory m_waiting;
  LastingCondition m_condition;
  uint64_t m_texts = 0;  // the texts that waited since the condition began, each once
};
