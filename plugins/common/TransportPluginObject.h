#pragma once
// The part that every transport plug-in object shares: reference counting, the interfaces it
// answers (IUnknown, ITransportPlugin, ISupportErrorInfo and the class's own default interface),
// the caller identification, the device number, the kept error texts, the refused GetMessage,
// Connect's checks, and the catch ladder of every method (Method). A plug-in derives from it,
// answers the fixed values and the transport's work, and registers its creator in its module's
// class table (CreatePluginObject). One that can end its blocking work early overrides
// SupportsAbort and AbortTransport and is then answered as ITransportPluginAbort too.
//
// Threads: reference count, initialised flag, device number and error texts may be read from
// any thread at any time.

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "foundation/errors/CatchLadders.h"
#include "plugins/common/ITransportPlugin.h"
#include "plugins/common/ModuleKit.h"

namespace plugins {

class TransportPluginObject : public ITransportPlugin,
                              public ISupportErrorInfo,
                              public ITransportPluginAbort {
 public:
  // className: the log name of the methods ("CVelumoHTTPTransport"); defaultIid: the class's
  // own (empty) default interface.
  TransportPluginObject(const PluginClassEntry& entry, std::string className,
                        const Guid& defaultIid);
  TransportPluginObject(const TransportPluginObject&) = delete;
  TransportPluginObject& operator=(const TransportPluginObject&) = delete;

  HRESULT QueryInterface(const Guid& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override;
  // Through AbortTransport; any thread.
  HRESULT RequestAbort() override;
  HRESULT ClearAbort() override;

  HRESULT get_DeviceNumber(int32_t* value) override;
  HRESULT put_DeviceNumber(int32_t deviceNumber) override;
  // Initialisation, then the device number, then ConnectTransport.
  HRESULT Connect() override;
  HRESULT get_ShortErrorMessage(std::string* text) override;
  HRESULT get_LongErrorMessage(std::string* text) override;
  HRESULT GetMessage(std::string* phoneNumber, std::string* payload) override;
  // Without a settings window library: E_NOTIMPL after the argument and device-number checks.
  HRESULT ShowSettingsDialog(int32_t parentWindow) override;
  HRESULT CreateSettingsControl(int32_t parentWindow, int32_t* childWindow) override;
  HRESULT RunTest(int32_t parentWindow) override;

  bool IsInitialised() const { return m_initialised.load(); }

  // A new object of T (constructed from args) answered as `iid`, for a class table's creator.
  template <class T, class... Args>
  static HRESULT Create(const Guid& iid, void** object, Args&&... args) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    T* created = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!created) return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
  }

 protected:
  virtual ~TransportPluginObject();

  virtual void ConnectTransport() = 0;
  // True: QueryInterface answers ITransportPluginAbort, whose methods call AbortTransport.
  virtual bool SupportsAbort() const { return false; }
  // Sets (true) or clears (false) the abort of the transport's blocking work, from any thread;
  // must neither block nor throw.
  virtual void AbortTransport(bool) noexcept {}

  int32_t DeviceNumber() const { return m_deviceNumber.load(); }
  // Throws "Device number not assinged" (General, E_FAIL) while the number is -1.
  void RequireDeviceNumber() const;
  void SetErrorTexts(std::string shortText, std::string longText);

  // Runs a method's body inside the catch ladder under "<Class>::<method>".
  template <class Body>
  HRESULT Method(const char* method, Body&& body) {
    return CallWithComMethodLadder(m_className + "::" + method, m_source,
                                   kTransportPluginInterfaceName, std::forward<Body>(body));
  }

 private:
  std::string m_className;
  std::string m_source;  // the versioned ProgID
  Guid m_defaultIid;
  std::atomic<uint32_t> m_references{1};
  std::atomic<bool> m_initialised{false};
  std::atomic<int32_t> m_deviceNumber{-1};
  std::mutex m_textLock;
  std::string m_shortError;
  std::string m_longError;
};

}  // namespace plugins
