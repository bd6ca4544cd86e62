#pragma once
// The listener for Qt programs: a QObject that drives a VelumoListener from the thread's Qt
// event loop (a QSocketNotifier on its descriptor) and raises its two events as signals.
// It connects itself to the listener only while a slot is connected to one of the signals, so
// that messages stay in their source while nobody listens. Thread rules: the object's thread.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "velumo/VelumoListener.h"

namespace velumo {

class VelumoListenerQt : public QObject, private IVelumoListenerEvents {
  Q_OBJECT

 public:
  // Throws platform::com::ComError as VelumoListener does.
  explicit VelumoListenerQt(QObject* parent = nullptr);
  ~VelumoListenerQt() override;

  VelumoListener& listener() { return *m_listener; }

 signals:
  void messageReceived(std::shared_ptr<velumo::SMSMessage> message);
  void notificationReceived(std::shared_ptr<velumo::SMSNotification> notification);

 protected:
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  void OnMessageReceived(std::shared_ptr<SMSMessage> message) override;
  void OnNotificationReceived(std::shared_ptr<SMSNotification> notification) override;
  void UpdateConnection();

  std::unique_ptr<VelumoListener> m_listener;
  std::unique_ptr<QSocketNotifier> m_notifier;
  uint32_t m_cookie = 0;
};

}  // namespace velumo
