#pragma once
// The listener's work: a timer and, on each tick, the fetch of everything waiting (messages,
// then notifications) through a client core of its own, handed one by one to the callback while
// the callback is ready. Each check reports its failures to the event log, throttled, and never
// throws. Thread rules: one thread (the listener's).

#include <cstdint>

#include "client/CVelumoClientCore.h"
#include "clientapi/ListenerTimer.h"
#include "foundation/errors/CatchLadders.h"

class IListenerCallback {
 public:
  virtual ~IListenerCallback() = default;
  virtual bool IsReadyForMessages() = 0;
  virtual void OnMessage(const ReceivedMessageRecord& record) = 0;
  virtual bool IsReadyForNotifications() = 0;
  virtual void OnNotification(NotificationRecord record) = 0;
};

class CVelumoListenerCore {
 public:
  // Reads the configuration (a ComError when it cannot be read). The timer is not started.
  CVelumoListenerCore(IListenerCallback* callback, uint32_t periodMs);

  // True starts the timer, false stops it; the flag is stored either way.
  void SetEnabled(bool enabled);
  void StartTimer();
  void StopTimer();
  int TimerDescriptor() const { return m_timer.Descriptor(); }
  // Runs one tick when the timer expired since the last call.
  void OnTimer();

  void CheckForMessages();
  void CheckForNotifications();

  int32_t GetActiveHandset() const { return m_core.GetActiveHandset(); }
  void SetActiveHandset(int32_t handset) { m_core.SetActiveHandset(handset); }

 private:
  bool m_bEnabled = true;
  IListenerCallback* m_pCallback;
  CVelumoClientCore m_core;
  uint32_t m_periodMs;
  velumo::detail::ListenerTimer m_timer;
  RepeatedErrorThrottle m_messageErrors;
  RepeatedErrorThrottle m_notificationErrors;
};
