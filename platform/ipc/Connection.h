#pragma once
// A connection to the system bus of its own (not shared with other code in the process), so
// that closing it ends every object a server holds for it: a client "lets go" of its bus
// objects by closing its connection (or ending). DBUS_SYSTEM_BUS_ADDRESS, when set, names the
// bus (tests and the demo run a private one, tools/testbus).
//
// Thread rules: calls are synchronous and may come from any thread. Callbacks (closed, name
// vanished) run on the thread-default GLib main context of the thread that set them up, that
// is, through that thread's message loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ipc/Status.h"

namespace platform::ipc {

class Connection {
 public:
  // Fails with RPC_E_DISCONNECTED and the reason when the bus cannot be reached.
  [[nodiscard]] static Status OpenSystemBus(std::shared_ptr<Connection>& connection);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The bus's unique name of this connection (":1.42").
  const std::string& UniqueName() const;
  bool IsClosed() const;
  // Writes what is queued (replies given), then closes; later calls fail with
  // RPC_E_DISCONNECTED.
  void Close();

  // Becomes the primary owner of a well-known name, or fails: the bus policy refuses it
  // (E_ACCESSDENIED) or another connection owns it (HRESULT_FROM_WIN32(kErrorAlreadyExists)).
  [[nodiscard]] Status RequestName(const std::string& name);
  [[nodiscard]] Status ReleaseName(const std::string& name);
  [[nodiscard]] Status NameHasOwner(const std::string& name, bool& hasOwner);
  // The uid of the process behind a bus name, as the bus established it when that process
  // connected (not what the caller claims).
  [[nodiscard]] Status GetConnectionUnixUser(const std::string& busName, uint32_t& uid);

  // onClosed runs once when the bus drops the connection (or Close is called).
  void SetClosedHandler(std::function<void()> onClosed);
  // onVanished runs once when the name has no owner, at once when it has none now. A unique
  // name never comes back, so this is how a server learns that a client has gone.
  unsigned WatchNameVanished(const std::string& name, std::function<void()> onVanished);
  void CancelWatch(unsigned watchId);

  struct Impl;
  Impl& impl() { return *m_impl; }

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::ipc
