/*
 * Passes messages from posting threads to handset threads through one list kept in posting order.
 * Post appends an item as new and TakeNext marks it taken. After that, Requeue makes it new again,
 * or SetResult erases it or parks it as done until Post needs the room. The public operations take
 * m_mutex themselves, while NextId and Find take no lock and rely on a caller that holds it.
 */
#include "foundation/mailbox/CMessageMailbox.h"

#include <algorithm>

#include "foundation/errors/ErrorReporting.h"
#include "platform/sync/TickCount.h"

CMessageMailbox::CMessageMailbox(int32_t firstId) : m_nNextId(firstId) {
  if (firstId < 1) ThrowCOMError(E_INVALIDARG, "CMessageMailbox: the first id must be above 0");
}

CMessageMailbox::~CMessageMailbox() {
  CMutexLock lock(m_mutex);
  m_items.clear();
}

int32_t CMessageMailbox::NextId() {
  // Zero means not started, so the tick count is read at the first post, not at construction.
  if (m_nNextId == 0) {
    m_nNextId = static_cast<int32_t>(platform::sync::GetTickCount() & 0x3FFFFFFF);
    if (m_nNextId == 0) m_nNextId = 1;
  }
  // Set here rather than in a constructor, so a tick count start and a given first id are both
  // covered.
  if (m_nIssued == 0) m_nFirstId = m_nNextId;
  const int32_t id = m_nNextId;
  // Past the largest id the count goes on at 1: ids stay positive and 0 keeps meaning "nothing".
  m_nNextId = id == kLastId ? 1 : id + 1;
  // The count stops at kLastId; every offset in WasIssued is then below it.
  if (m_nIssued < static_cast<uint32_t>(kLastId)) ++m_nIssued;
  return id;
}

bool CMessageMailbox::WasIssued(int32_t id) {
  CMutexLock lock(m_mutex);
  if (id < 1 || m_nIssued == 0) return false;
  // The id's distance from the first one, going up round the ring 1..kLastId.
  const int64_t offset = (int64_t{id} - m_nFirstId + kLastId) % kLastId;
  // With first id 500 and three posts, 502 has offset 2 and was issued, while 499 wraps to
  // 2147483646 and was not. The sum can pass the int32 range, hence 64 bits.
  return offset < int64_t{m_nIssued};
}

std::list<CMessageMailbox::Item>::iterator CMessageMailbox::Find(int32_t id) {
  return std::find_if(m_items.begin(), m_items.end(), [id](const Item& i) { return i.id == id; });
}

int32_t CMessageMailbox::Post(const std::string& phoneNumber, int32_t messageType,
                              const std::string& text, int32_t handset,
                              const std::string& timeStamp) {
  Item item{0, phoneNumber, messageType, text, 0, handset, timeStamp, 0, State::New};
  CMutexLock lock(m_mutex);
  if (m_items.size() >= kMaxItems) {
    const auto done = std::find_if(m_items.begin(), m_items.end(),
                                   [](const Item& i) { return i.state == State::Done; });
    // Thrown before NextId runs, so a refused post uses up no id.
    if (done == m_items.end()) ThrowCOMError(E_FAIL, kMailboxFullText);
    m_items.erase(done);
  }
  item.id = NextId();
  m_items.push_back(std::move(item));
  return m_items.back().id;
}

int32_t CMessageMailbox::TakeNext(int32_t handset, std::string& phoneNumber, int32_t& messageType,
                                  std::string& text, int32_t& itemHandset, std::string& timeStamp,
                                  int32_t& retryValue) {
  CMutexLock lock(m_mutex);
  for (Item& i : m_items) {
    if (i.state != State::New) continue;
    if (handset != 0 && i.handset != 0 && i.handset != handset) continue;
    // A taken item stays in the list: it still fills one of the places and its result still reads
    // 0.
    i.state = State::Taken;
    phoneNumber = i.phoneNumber;
    messageType = i.messageType;
    text = i.text;
    itemHandset = i.handset;
    timeStamp = i.timeStamp;
    retryValue = i.retryValue;
    return i.id;
  }
  return 0;
}

void CMessageMailbox::Requeue(int32_t id, int32_t retryValue) {
  CMutexLock lock(m_mutex);
  if (auto it = Find(id); it != m_items.end()) {
    // The item keeps its place in the list, so it goes out again before matching items posted
    // later.
    it->state = State::New;
    it->retryValue = retryValue;
  }
}

void CMessageMailbox::SetResult(int32_t id, int32_t result) {
  CMutexLock lock(m_mutex);
  auto it = Find(id);
  if (it == m_items.end()) return;
  if (result == kResultSent) {
    m_items.erase(it);
  } else {
    it->result = result;
    it->state = State::Done;
  }
}

int32_t CMessageMailbox::GetResult(int32_t id) {
  CMutexLock lock(m_mutex);
  auto it = Find(id);
  return it == m_items.end() ? kResultSent : it->result;
}

// The answer can be outdated once the lock is released: another thread may take the item first,
// and TakeNext then answers 0.
bool CMessageMailbox::HasNewFor(int32_t handset) {
  CMutexLock lock(m_mutex);
  return std::any_of(m_items.begin(), m_items.end(), [handset](const Item& i) {
    return i.state == State::New && (handset == 0 || i.handset == 0 || i.handset == handset);
  });
}

std::vector<CMessageMailbox::Unfinished> CMessageMailbox::ListUnfinished() {
  CMutexLock lock(m_mutex);
  std::vector<Unfinished> unfinished;
  for (const Item& i : m_items) {
    if (i.state != State::Done) unfinished.push_back({i.id, i.phoneNumber});
  }
  return unfinished;
}

int32_t CMessageMailbox::GetCount() {
  CMutexLock lock(m_mutex);
  return static_cast<int32_t>(std::count_if(m_items.begin(), m_items.end(),
                                            [](const Item& i) { return i.state != State::Done; }));
}

// The id counters are left alone, so numbering goes on and WasIssued still knows the purged ids.
void CMessageMailbox::Purge() {
  CMutexLock lock(m_mutex);
  m_items.clear();
}
