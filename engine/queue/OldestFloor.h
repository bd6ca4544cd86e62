#pragma once
// Where a look for the oldest row (a claim of pending jobs, a take of received messages or
// notifications) begins: at the oldest that the last look found under the same condition. The
// rows claimed or taken since the last vacuum leave their entries in an index, all before the
// oldest row left, and a MIN(Id) from the start of the index steps over every one of them
// (PostgreSQL). New rows get higher Ids; a row below the floor (pending again, or its Id
// reserved before the newer rows' and written after) is found when the floor is read from the
// start again: once per kLife, after Forget, and (Read) at once when nothing is above the floor.
//
//   int32_t from = 0;
//   rows = floor.Read(condition, from, [&](int32_t lowest) { ... WHERE ... AND Id>=lowest ... });
//   a row read: floor.Found(condition, from, id);
//
// Thread rules: one thread at a time (its queue object's).

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

class OldestFloor {
 public:
  static constexpr std::chrono::seconds kLife{1};
  // The lowest Id there is: reading from it is reading from the start.
  static constexpr int32_t kStart = std::numeric_limits<int32_t>::min();

  // The lowest Id to look from for rows under `condition`: kStart for another condition than
  // the last, and once kLife has passed since the floor was read from the start.
  int32_t From(const std::string& condition) const {
    if (condition != m_condition) return kStart;
    return std::chrono::steady_clock::now() - m_readFromStart >= kLife ? kStart : m_floor;
  }

  // The oldest row under `condition`, looked for from `from`, has `id`.
  void Found(const std::string& condition, int32_t from, int32_t id) {
    if (from == kStart) m_readFromStart = std::chrono::steady_clock::now();
    m_condition = condition;
    m_floor = id;
  }

  // The next look reads from the start (a row of this caller's went below the floor).
  void Forget() { m_readFromStart = {}; }

  // What `read(lowest)` answers (rows, none at their end) from the floor under `condition`, or
  // from the start when it answers none above the floor; `from` gets the lowest Id it read from.
  template <typename ReadFrom>
  auto Read(const std::string& condition, int32_t& from, ReadFrom read) const {
    from = From(condition);
    auto rows = read(from);
    if (from != kStart && (!rows || rows->IsEOF())) {
      from = kStart;
      rows = read(kStart);
    }
    return rows;
  }

 private:
  std::string m_condition;
  int32_t m_floor = kStart;
  std::chrono::steady_clock::time_point m_readFromStart;
};
