/*
 * Delivers received messages and notifications to connected sinks, driven by a timer descriptor.
 * Each time the descriptor becomes readable, Dispatch runs the core's tick, and the core calls
 * back into Sinks, which builds one object per record and hands it to the sinks in order. An
 * application either polls FileDescriptor and calls Dispatch itself, or lets AttachTo do so from a
 * GLib main context.
 */
#include "velumo/VelumoListener.h"

#include <glib-unix.h>
#include <glib.h>

#include <utility>
#include <vector>

#include "clientapi/CVelumoListenerCore.h"
#include "clientapi/ComMethod.h"
#include "clientapi/RecordObjects.h"
#include "clientapi/TestHooks.h"
#include "foundation/errors/ErrorReporting.h"

namespace velumo {

using detail::ComMethod;
using detail::kListenerClass;

// The connection point: sinks in the order they were connected, and the listener's side of
// the core's callback.
struct VelumoListener::Sinks : IListenerCallback {
  // The sink pointers are not owned: a sink must be disconnected with Unadvise before it is
  // destroyed.
  std::vector<std::pair<uint32_t, IVelumoListenerEvents*>> list;
  // Cookies start at 1, which leaves 0 free as Advise's answer to a null sink.
  uint32_t nextCookie = 1;

  // Without a sink the listener reports itself not ready, so that records are not fetched with
  // nobody to receive them.
  bool IsReadyForMessages() override { return !list.empty(); }
  bool IsReadyForNotifications() override { return !list.empty(); }
  void OnMessage(const ReceivedMessageRecord& record) override {
    const auto message = detail::CreateSMSMessageObject(record);
    // A copy: a sink may disconnect itself or others while the event runs.
    for (const auto& [cookie, sink] : std::vector(list)) sink->OnMessageReceived(message);
  }
  void OnNotification(NotificationRecord record) override {
    const auto notification = detail::CreateSMSNotificationObject(record);
    // Iterates over a copy for the same reason as OnMessage; the sinks share one notification
    // object.
    for (const auto& [cookie, sink] : std::vector(list)) sink->OnNotificationReceived(notification);
  }
};

// The sinks are made in the initializer list because the core is given a raw pointer to them.
VelumoListener::VelumoListener() : m_pSinks(std::make_unique<Sinks>()) {
  m_pCore = ComMethod("CVelumoListenerCore::CVelumoListenerCore", kListenerClass, [&] {
    return std::make_unique<CVelumoListenerCore>(m_pSinks.get(), detail::CurrentListenerPeriod());
  });
  // A new listener polls at once, although its Enabled property reads false.
  m_pCore->StartTimer();
  detail::ObjectCreated();
}

VelumoListener::~VelumoListener() {
  // Detaching comes first, so that the main context no longer holds a source whose callback points
  // at this object.
  Detach();
  m_pCore->StopTimer();
  detail::ObjectDestroyed();
}

void VelumoListener::put_Enabled(bool value) {
  m_pCore->SetEnabled(value);
  m_bEnabled = value;
}

bool VelumoListener::get_Enabled() const { return m_bEnabled; }

Handsets VelumoListener::get_ActiveHandset() const {
  return static_cast<Handsets>(m_pCore->GetActiveHandset());
}

void VelumoListener::put_ActiveHandset(int32_t value) {
  ComMethod("CVelumo::put_ActiveHandset", kListenerClass, [&] {
    if (value < hsAll || value > hsHandset8) ThrowCOMError(E_INVALIDARG, "Invalid handset number");
    m_pCore->SetActiveHandset(value);
  });
}

uint32_t VelumoListener::Advise(IVelumoListenerEvents* sink) {
  if (!sink) return 0;
  const uint32_t cookie = m_pSinks->nextCookie++;
  m_pSinks->list.emplace_back(cookie, sink);
  return cookie;
}

void VelumoListener::Unadvise(uint32_t cookie) {
  std::erase_if(m_pSinks->list, [&](const auto& entry) { return entry.first == cookie; });
}

int VelumoListener::FileDescriptor() const { return m_pCore->TimerDescriptor(); }

void VelumoListener::Dispatch() { m_pCore->OnTimer(); }

void VelumoListener::AttachTo(GMainContext* context) {
  // Removes an earlier attachment, so that a listener has at most one source and the stored id and
  // context belong together.
  Detach();
  GSource* source = g_unix_fd_source_new(FileDescriptor(), G_IO_IN);
  GUnixFDSourceFunc onReadable = [](gint, GIOCondition, gpointer self) -> gboolean {
    static_cast<VelumoListener*>(self)->Dispatch();
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(source, G_SOURCE_FUNC(onReadable), this, nullptr);
  m_nSourceId = g_source_attach(source, context);
  // The reference keeps the context alive until Detach looks the source up in it. A null context
  // means GLib's default one, for which no reference is taken.
  m_pContext = context ? g_main_context_ref(context) : nullptr;
  // The context holds its own reference after the attach, so the one from creation is dropped
  // here.
  g_source_unref(source);
}

void VelumoListener::Detach() {
  // GLib source ids are greater than 0, so 0 marks a listener that is not attached and makes a
  // repeated Detach harmless.
  if (m_nSourceId == 0) return;
  GSource* source = g_main_context_find_source_by_id(m_pContext, m_nSourceId);
  // The lookup finds nothing if the source has already been destroyed, for example together with
  // its context's other sources.
  if (source) g_source_destroy(source);
  if (m_pContext) g_main_context_unref(m_pContext);
  m_nSourceId = 0;
  m_pContext = nullptr;
}

}  // namespace velumo
