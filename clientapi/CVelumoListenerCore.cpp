#include "clientapi/CVelumoListenerCore.h"

#include "clientapi/TestHooks.h"

namespace {

// Each fetch tries once: the engine road's wait floor would hold the application's loop.
ClientTimings SingleTryTimings() {
  ClientTimings timings = velumo::detail::CurrentClientTimings();
  timings.engineMessageWaitMs = 0;
  return timings;
}

}  // namespace

CVelumoListenerCore::CVelumoListenerCore(IListenerCallback* callback, uint32_t periodMs)
    : m_pCallback(callback), m_core(SingleTryTimings()), m_periodMs(periodMs) {}

void CVelumoListenerCore::SetEnabled(bool enabled) {
  m_bEnabled = enabled;
  if (enabled) {
    StartTimer();
  } else {
    StopTimer();
  }
}

void CVelumoListenerCore::StartTimer() { m_timer.Start(m_periodMs); }
void CVelumoListenerCore::StopTimer() { m_timer.Stop(); }

void CVelumoListenerCore::OnTimer() {
  if (!m_timer.Consume()) return;
  CheckForMessages();
  CheckForNotifications();
}

void CVelumoListenerCore::CheckForMessages() {
  CallWithThrottledEventLogLadder(m_messageErrors, "CVelumoListener::CheckForMessages", [&] {
    while (m_bEnabled && m_pCallback && m_pCallback->IsReadyForMessages()) {
      ReceivedMessageRecord record;
      if (!m_core.WaitForMessage(0, record)) break;
      m_pCallback->OnMessage(record);
    }
  });
}

void CVelumoListenerCore::CheckForNotifications() {
  CallWithThrottledEventLogLadder(
      m_notificationErrors, "CVelumoListener::CheckForNotifications", [&] {
        while (m_bEnabled && m_pCallback && m_pCallback->IsReadyForNotifications()) {
          NotificationRecord record;
          if (!m_core.WaitForNotification(0, record)) break;
          m_pCallback->OnNotification(std::move(record));
        }
      });
}
