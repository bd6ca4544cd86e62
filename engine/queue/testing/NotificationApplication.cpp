#include "engine/queue/testing/NotificationApplication.h"

#include <stdexcept>

#include "engine/queue/testing/QueueTables.h"
#include "foundation/db/CDBConnectionDispensor.h"
#include "platform/com/ComError.h"

namespace engine::queue::testing {

NotificationApplication::NotificationApplication(const platform::db::testing::Credentials& peer)
    : m_thread([this, peer] { Run(peer); }) {}

NotificationApplication::~NotificationApplication() {
  m_finishing = true;
  if (m_thread.joinable()) m_thread.join();
}

NotificationApplication::Taken NotificationApplication::Finish() {
  m_finishing = true;
  if (m_thread.joinable()) m_thread.join();
  if (!m_error.empty()) throw std::runtime_error("taking notifications failed: " + m_error);
  return m_taken;
}

void NotificationApplication::Run(const platform::db::testing::Credentials& peer) {
  CDBConnectionDispensor dispensor;
  dispensor.SetConnectionParameters(peer.dsn, peer.user, peer.password);
  NotificationTaker taker(&dispensor);
  try {
    // One more sweep after Finish asked, for what was stored before.
    for (bool last = false; !last;) {
      last = m_finishing;
      NotificationRow row;
      while (taker.TakeOldest(&row) != 0) {
        ++m_taken[{row.originalId, row.type}];
        ++m_count;
      }
    }
  } catch (const platform::com::ComError& e) {
    m_error = e.Description();
  }
}

}  // namespace engine::queue::testing
