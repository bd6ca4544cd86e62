#pragma once
// Test support: applications on threads of their own, in sessions of their own (the database's
// default isolation, one statement a transaction). NotificationApplication takes notifications
// from SMSNotifications as fast as it can, as the design's client library does
// (NotificationTaker), and counts what it took per job and notification type;
// DeletingApplication empties the tables the servers fill as applications with their own
// statements do.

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

// Empties SMSNotifications (and SMSIncoming, where asked) as fast as it can in one of the forms
// applications use, and counts the rows its statements deleted.
class DeletingApplication {
 public:
  enum class Form {
    kEveryRow,      // DELETE FROM <table>
    kIdsRead,       // the Ids read, DELETE ... WHERE Id IN (...)
    kByOriginalId,  // the notifications read, DELETE ... WHERE OriginalId=? (SMSIncoming: by Id)
  };
  // Starts at once.
  DeletingApplication(const platform::db::testing::Credentials& peer, Form form,
                      bool withIncoming);
  ~DeletingApplication();  // Finish, when not called
  DeletingApplication(const DeletingApplication&) = delete;
  DeletingApplication& operator=(const DeletingApplication&) = delete;

  // Deletes once more what is there, ends the thread and answers the rows it deleted. The
  // failures of its statements (a deadlock included), one per line, go to `failures`.
  int32_t Finish(std::string& failures);

 private:
  void Run(const platform::db::testing::Credentials& peer);

  const Form m_form;
  const bool m_withIncoming;
  std::atomic<bool> m_finishing{false};
  int32_t m_deleted = 0;  // the thread's until it ends
  std::string m_failures;
  std::thread m_thread;
};

}  // namespace engine::queue::testing
