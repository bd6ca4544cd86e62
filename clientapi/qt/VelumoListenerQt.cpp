/*
 * Forwards what a VelumoListener receives as Qt signals. A socket notifier watches the listener's
 * descriptor and calls Dispatch from the Qt event loop; the two On... callbacks then emit the
 * matching signal. The listener is advised only while at least one signal has a receiver, and
 * m_cookie holds that subscription, with 0 meaning none.
 */
#include "velumo/qt/VelumoListenerQt.h"

#include <QMetaMethod>

namespace velumo {

VelumoListenerQt::VelumoListenerQt(QObject* parent)
    : QObject(parent), m_listener(std::make_unique<VelumoListener>()) {
  m_notifier =
      std::make_unique<QSocketNotifier>(m_listener->FileDescriptor(), QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { m_listener->Dispatch(); });
}

VelumoListenerQt::~VelumoListenerQt() {
  // The notifier goes first so that no activation reaches the listener during teardown. Destroying
  // the object brings no disconnectNotify here, so a live cookie must be given back explicitly.
  m_notifier.reset();
  if (m_cookie) m_listener->Unadvise(m_cookie);
}

void VelumoListenerQt::connectNotify(const QMetaMethod&) { UpdateConnection(); }
void VelumoListenerQt::disconnectNotify(const QMetaMethod&) { UpdateConnection(); }

void VelumoListenerQt::UpdateConnection() {
  // Both signals share the one cookie, so dropping the last receiver of one must not unadvise
  // while the other is still in use.
  const bool listened =
      isSignalConnected(QMetaMethod::fromSignal(&VelumoListenerQt::messageReceived)) ||
      isSignalConnected(QMetaMethod::fromSignal(&VelumoListenerQt::notificationReceived));
  if (listened && !m_cookie) {
    m_cookie = m_listener->Advise(this);
  } else if (!listened && m_cookie) {
    m_listener->Unadvise(m_cookie);
    m_cookie = 0;
  }
}

void VelumoListenerQt::OnMessageReceived(std::shared_ptr<SMSMessage> message) {
  emit messageReceived(std::move(message));
}

void VelumoListenerQt::OnNotificationReceived(std::shared_ptr<SMSNotification> notification) {
  emit notificationReceived(std::move(notification));
}

}  // namespace velumo
