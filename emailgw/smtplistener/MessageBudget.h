#pragma once
// The memory the listener's sessions may hold in messages at once: a session takes what its
// message grows by and gives it back once the message is delivered or dropped; a message that
// would take more than is left is refused for now (451), so that many large mails at once
// cannot exhaust the gateway's memory. Any thread.

#include <atomic>
#include <cstddef>

namespace emailgw::smtplistener {

class MessageBudget {
 public:
  explicit MessageBudget(size_t bytes) : m_limit(bytes) {}

  // False, and nothing taken, when the bytes would take the held total past the budget.
  [[nodiscard]] bool Take(size_t bytes) {
    size_t held = m_held.load();
    do {
      if (bytes > m_limit - held) return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void Give(size_t bytes) { m_held -= bytes; }
  size_t Held() const { return m_held.load(); }

 private:
  const size_t m_limit;
  std::atomic<size_t> m_held{0};
};

}  // namespace emailgw::smtplistener
