#pragma once
// Test support: an application that takes notifications from SMSNotifications as fast as it can,
// on a thread of its own, as the client library does (NotificationTaker), and counts what it
// took per job and notification type.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "platform/db/testing/DbPeers.h"

namespace engine::queue::testing {

class NotificationApplication {
 public:
  // Per job (OriginalId) and notification type, how many were taken.
  using Taken = std::map<std::pair<int32_t, int32_t>, int>;

  // Starts taking at once.
  explicit NotificationApplication(const platform::db::testing::Credentials& peer);
  ~NotificationApplication();  // Finish, when not called
  NotificationApplication(const NotificationApplication&) = delete;
  NotificationApplication& operator=(const NotificationApplication&) = delete;

  // How many it has taken so far.
  int32_t Count() const { return m_count; }
  // Takes what is left, ends the thread and answers what it took. Throws std::runtime_error
  // with the database's text when taking failed.
  Taken Finish();

 private:
  void Run(const platform::db::testing::Credentials& peer);

  std::atomic<bool> m_finishing{false};
  std::atomic<int32_t> m_count{0};
  Taken m_taken;  // the thread's until it ends
  std::string m_error;
  std::thread m_thread;
};

}  // namespace engine::queue::testing
