#pragma once
// The engine's in-memory mailbox of direct mode: outgoing jobs between SendMessage and the
// handset threads, received messages between the handset threads and GetMessage. At most 150
// items, in the order of posting, each with an id, a state (new, taken, done) and a result.
//
// - Ids start at the tick count with its two high bits cleared and rise by one per post. They
//   run round the ring 1..kLastId: after kLastId comes 1, and 0 is never given out (it means
//   "nothing" to TakeNext's callers).
// - The ids given out are one stretch of that ring, from the first id on for as many posts as
//   were made, so WasIssued tells an id this mailbox gave out from one it never did without
//   remembering each (once the ring has gone round, every id was given out).
// - Post to a full mailbox makes room by dropping the oldest done item. When every item is new
//   or taken, the post fails (E_FAIL, kMailboxFullText) and nothing is dropped: the design
//   dropped the oldest item whatever its state, losing a job or message while its result would
//   read as sent.
// - SetResult with jsSent (2) removes the item; any other result keeps it as done so that its
//   result can be asked for. An id that is not there reads as sent: only sent jobs (and ids
//   never given out) can be missing.
//
// Thread rules: every operation holds the mailbox's CMutex for its whole run (the wait serves
// the thread's messages), so each is atomic; any thread may call any operation.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "foundation/sync/CMutex.h"

class CMessageMailbox {
 public:
  static constexpr size_t kMaxItems = 150;
  static constexpr int32_t kResultSent = 2;  // jsSent
  static constexpr const char* kMailboxFullText =
      "CMessageMailbox::Post - Mailbox full: 150 messages are waiting to be processed";

  static constexpr int32_t kLastId = INT32_MAX;

  CMessageMailbox() = default;
  // Starts the ids at `firstId` (1..kLastId) instead of the tick count; for tests.
  explicit CMessageMailbox(int32_t firstId);
  ~CMessageMailbox();
  CMessageMailbox(const CMessageMailbox&) = delete;
  CMessageMailbox& operator=(const CMessageMailbox&) = delete;

  // Appends a new item (result 0, retry value 0) and answers its id.
  int32_t Post(const std::string& phoneNumber, int32_t messageType, const std::string& text,
               int32_t handset, const std::string& timeStamp);
  // Takes the first new item whose handset matches (0 on either side matches every handset):
  // the item becomes taken and its fields are copied out. Answers 0, outputs untouched, when
  // none matches.
  int32_t TakeNext(int32_t handset, std::string& phoneNumber, int32_t& messageType,
                   std::string& text, int32_t& itemHandset, std::string& timeStamp,
                   int32_t& retryValue);
  // The item becomes new again and keeps the retry value; an unknown id is ignored.
  void Requeue(int32_t id, int32_t retryValue);
  // jsSent removes the item; another result is stored and the item becomes done. An unknown
  // id is ignored.
  void SetResult(int32_t id, int32_t result);
  // The stored result; jsSent for an id that is not there.
  int32_t GetResult(int32_t id);
  // True when this mailbox has given out the id, whether or not it still holds the item.
  bool WasIssued(int32_t id);
  // True when a new item matches the handset as TakeNext would take it.
  bool HasNewFor(int32_t handset);
  // The items that are not done (new or taken), in the order of posting.
  struct Unfinished {
    int32_t id;
    std::string phoneNumber;
  };
  std::vector<Unfinished> ListUnfinished();
  // Items that are not done.
  int32_t GetCount();
  void Purge();

 private:
  enum class State { New = 0, Taken = 1, Done = 2 };
  struct Item {
    int32_t id;
    std::string phoneNumber;
    int32_t messageType;
    std::string text;
    int32_t result;
    int32_t handset;
    std::string timeStamp;
    int32_t retryValue;
    State state;
  };

  int32_t NextId();
  std::list<Item>::iterator Find(int32_t id);

  CMutex m_mutex;
  int32_t m_nNextId = 0;   // 0 until the first post
  int32_t m_nFirstId = 0;  // the first id given out
  uint32_t m_nIssued = 0;  // ids given out, at most kLastId (the whole ring)
  std::list<Item> m_items;
};
