#pragma once
// An object served on the bus at one path with one interface (its Contract). Each client
// connection gets an object of its own from the factory at its first call, as each COM
// client gets its own instance from a class factory, and the object is released when that
// client's connection goes away (it closed it or ended). A factory may also hand every
// client the same object (a singleton). The client hooks let the program count its clients,
// as a COM module's lock count does.
//
// Thread rules: Register, Unregister and the destructor run on one thread; method calls,
// property reads and the hooks arrive on that thread's message loop (its thread-default
// GLib main context at Register), one at a time.
//
// Failures: a method's reply with a failed HRESULT reaches the caller as the D-Bus error of
// that HRESULT with the description as message. Arguments are checked against the contract
// before the object sees them (the caller gets E_INVALIDARG). An exception escaping an
// object becomes E_FAIL (E_UNEXPECTED for unknown kinds); objects catch their own failures
// in their catch ladders, so this is only a last guard.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Contract.h"
#include "platform/ipc/Status.h"
#include "platform/ipc/Value.h"

namespace platform::ipc {

struct CallContext {
  std::string sender;  // the caller's unique bus name
  uint32_t uid = 0;    // the caller's uid, as the bus reports it
};

struct MethodReply {
  HRESULT hr = S_OK;
  std::string description;  // for a failure
  Args out;                 // for success: the out arguments in contract order
  // Sent instead of the HRESULT's error name when set: a stand-in for another program's
  // service (a fake service manager) answers with that program's error names.
  std::string errorName;

  static MethodReply Success(Args out = {}) { return MethodReply{S_OK, {}, std::move(out), {}}; }
  static MethodReply Failure(HRESULT hr, std::string description) {
    return MethodReply{hr, std::move(description), {}, {}};
  }
  static MethodReply ForeignFailure(std::string errorName, std::string description) {
    return MethodReply{E_FAIL, std::move(description), {}, std::move(errorName)};
  }
};

// What an adaptor implements: it checks the caller, calls the system's class and turns its
// result or HRESULT into the reply.
class ServedObject {
 public:
  virtual ~ServedObject() = default;
  virtual MethodReply Invoke(const CallContext& caller, const std::string& method,
                             const Args& in) = 0;
  // Read-only properties of the contract; E_NOTIMPL unless overridden.
  virtual Status GetProperty(const CallContext& caller, const std::string& name, Value& value);
};

class ExportedObject {
 public:
  using Factory = std::function<std::shared_ptr<ServedObject>(const CallContext& firstCall)>;
  struct ClientHooks {
    std::function<void()> added;  // a client got its object
    std::function<void()> gone;   // a client's object was released
  };

  ExportedObject(std::shared_ptr<Connection> connection, std::string path,
                 std::shared_ptr<const Contract> contract, Factory factory, ClientHooks hooks = {});
  ~ExportedObject();
  ExportedObject(const ExportedObject&) = delete;
  ExportedObject& operator=(const ExportedObject&) = delete;

  // Fails when the path is taken on this connection or the connection is closed.
  [[nodiscard]] Status Register();
  // Stops serving and releases every client's object (without calling the gone hook); calls
  // still held are refused first.
  void Unregister();
  size_t ClientCount() const;

  // The program is ending: no object sees a call from now on. Method calls wait unanswered
  // until RefuseHeldCalls, so that a caller hears of the end only once the program has let its
  // bus name go; property reads, which cannot wait, get the refusal at once. onHeld runs on
  // this thread after each call held.
  void HoldCalls(Status refusal, std::function<void()> onHeld = {});
  // Answers every held call with the refusal, and every later call at once.
  void RefuseHeldCalls();
  size_t HeldCallCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::ipc
