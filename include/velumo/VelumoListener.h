#pragma once
// VelumoListener: tells an application of received messages and notifications by events
// instead of GetMessage and GetNotification in a loop. Every 2000 ms (a tick) it fetches all
// that is waiting for its handset, messages first, then notifications, and hands each to every
// connected sink in the order they were connected: one OnMessageReceived per message, one
// OnNotificationReceived per notification. With no sink connected nothing is fetched, so
// waiting messages stay in their source. It sends nothing.
//
// The application drives the ticks from its own event loop: either it watches FileDescriptor()
// for reading and calls Dispatch() when it is readable, or it attaches the listener to a GLib
// main context (AttachTo). For Qt programs, velumo/qt/VelumoListenerQt.h (library
// velumo-client-qt) does this with a QSocketNotifier and raises signals.
//
// Polling starts when the listener is made; put_Enabled(false) stops it and put_Enabled(true)
// starts it again. get_Enabled answers the stored property, which starts false although a new
// listener already polls.
//
// A tick's failures (fetch, object creation, a sink that throws) are not thrown: they go to the
// event log under "CVelumoListener::CheckForMessages" or "...::CheckForNotifications"; after 10
// failing ticks in a row a check writes one "Too many repeated errors" record and then nothing
// until it succeeds again. A message whose event failed is lost (it had left its source).
//
// ActiveHandset failures leave as platform::com::ComError. Thread rules: the listener, its
// Dispatch and its sinks run on the thread that made it.

#include <cstdint>
#include <memory>
#include <vector>

#include "velumo/SMSMessage.h"
#include "velumo/SMSNotification.h"
#include "velumo/Types.h"

typedef struct _GMainContext GMainContext;
class CVelumoListenerCore;

namespace velumo {

// The events. A sink keeps an object by keeping its pointer.
class IVelumoListenerEvents {
 public:
  virtual ~IVelumoListenerEvents() = default;
  virtual void OnMessageReceived(std::shared_ptr<SMSMessage> message) = 0;
  virtual void OnNotificationReceived(std::shared_ptr<SMSNotification> notification) = 0;
};

class IVelumoListener {
 public:
  virtual ~IVelumoListener() = default;
  virtual void put_Enabled(bool value) = 0;
  virtual bool get_Enabled() const = 0;
  virtual Handsets get_ActiveHandset() const = 0;
  // 0 (any handset) to 8; other values fail with E_INVALIDARG "Invalid handset number".
  virtual void put_ActiveHandset(int32_t value) = 0;
};

class VelumoListener final : public IVelumoListener {
 public:
  // Reads the client configuration (a failure is reported to the event log, and the listener
  // goes on in engine mode) and starts polling.
  VelumoListener();
  ~VelumoListener() override;
  VelumoListener(const VelumoListener&) = delete;
  VelumoListener& operator=(const VelumoListener&) = delete;

  void put_Enabled(bool value) override;
  bool get_Enabled() const override;
  Handsets get_ActiveHandset() const override;
  void put_ActiveHandset(int32_t value) override;

  // Connects a sink (not owned; it must stay alive until disconnected) and returns its cookie.
  uint32_t Advise(IVelumoListenerEvents* sink);
  // Disconnects; an unknown cookie is ignored.
  void Unadvise(uint32_t cookie);

  // Readable when a tick is due; never blocks the caller.
  int FileDescriptor() const;
  // Runs the due tick, if any; returns at once when none is due.
  void Dispatch();
  // Watches the descriptor from `context` (null: the global default context) until detached
  // or destroyed. A second attach moves the watch.
  void AttachTo(GMainContext* context);
  void Detach();

 private:
  struct Sinks;
  bool m_bEnabled = false;
  std::unique_ptr<Sinks> m_pSinks;
  std::unique_ptr<CVelumoListenerCore> m_pCore;
  unsigned m_nSourceId = 0;
  GMainContext* m_pContext = nullptr;
};

}  // namespace velumo
