#pragma once
// A repeating timer that an application's event loop watches as a file descriptor: readable
// once a period has passed, until Consume() takes the expirations. A stopped timer is never
// readable. Thread rules: one thread at a time.

#include <cstdint>

namespace velumo::detail {

class ListenerTimer {
 public:
  ListenerTimer();  // throws ComError when the descriptor cannot be made
  ~ListenerTimer();
  ListenerTimer(const ListenerTimer&) = delete;
  ListenerTimer& operator=(const ListenerTimer&) = delete;

  int Descriptor() const { return m_fd; }
  void Start(uint32_t periodMs);
  void Stop();
  bool IsRunning() const { return m_running; }
  // True when at least one period passed since the last call; never blocks.
  bool Consume();

 private:
  int m_fd = -1;
  bool m_running = false;
};

}  // namespace velumo::detail
