/*
 * Implements the behaviour that transport plug-ins share: interface lookup, reference counting,
 * stored error texts and the conditions for connecting. An object starts unidentified, and the
 * caller identifier followed by a device number opens the way to ConnectTransport. Operations that
 * can fail run inside Method, which turns their exceptions into an HRESULT with error information.
 */
#include "plugins/common/TransportPluginObject.h"

#include "foundation/errors/CGeneralException.h"

namespace plugins {

TransportPluginObject::TransportPluginObject(const PluginClassEntry& entry, std::string className,
                                             const Guid& defaultIid)
    : m_className(std::move(className)),
      m_source(VersionedProgId(entry)),
      m_defaultIid(defaultIid) {
  // Comes after the members are built: if one of them throws, the destructor does not run and the
  // module's object count stays balanced.
  ModuleObjectCreated();
}

TransportPluginObject::~TransportPluginObject() { ModuleObjectDestroyed(); }

// The casts matter because each interface is a separate base with its own address. IUnknown is
// answered through ITransportPlugin, so asking for it twice gives the same pointer.
HRESULT TransportPluginObject::QueryInterface(const Guid& iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_ITransportPlugin || iid == m_defaultIid) {
    *object = static_cast<ITransportPlugin*>(this);
  } else if (iid == IID_ISupportErrorInfo) {
    *object = static_cast<ISupportErrorInfo*>(this);
  } else if (iid == IID_ITransportPluginAbort && SupportsAbort()) {
    *object = static_cast<ITransportPluginAbort*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

uint32_t TransportPluginObject::AddRef() { return ++m_references; }

uint32_t TransportPluginObject::Release() {
  // The count is copied first because the members no longer exist after the delete.
  const uint32_t left = --m_references;
  if (left == 0) delete this;
  return left;
}

// Also serves as the identification call: the caller identifier unlocks Connect but is still
// answered with S_FALSE, like an unknown interface.
HRESULT TransportPluginObject::InterfaceSupportsErrorInfo(const Guid& iid) {
  if (iid == kTransportPluginCallerId) m_initialised = true;
  return iid == IID_ITransportPlugin || iid == m_defaultIid ? S_OK : S_FALSE;
}

HRESULT TransportPluginObject::RequestAbort() {
  AbortTransport(true);
  return S_OK;
}

HRESULT TransportPluginObject::ClearAbort() {
  AbortTransport(false);
  return S_OK;
}

HRESULT TransportPluginObject::get_DeviceNumber(int32_t* value) {
  if (!value) return E_INVALIDARG;
  *value = m_deviceNumber.load();
  return S_OK;
}

HRESULT TransportPluginObject::put_DeviceNumber(int32_t deviceNumber) {
  m_deviceNumber = deviceNumber;
  return S_OK;
}

// Must be called inside Method, since it reports a missing number by throwing.
void TransportPluginObject::RequireDeviceNumber() const {
  if (m_deviceNumber.load() == -1) throw CGeneralException("Device number not assinged", E_FAIL);
}

HRESULT TransportPluginObject::Connect() {
  return Method("Connect", [&] {
    if (!m_initialised.load()) {
      // The getters read the texts stored here, while the exception supplies the error
      // information; a caller may look at either.
      SetErrorTexts("Initialisation Error", "");
      throw CGeneralException("Initialisation Error", E_FAIL);
    }
    RequireDeviceNumber();
    ConnectTransport();
  });
}

// Both texts change under one lock, and the getters copy under the same lock, so no reader sees a
// half-written string.
void TransportPluginObject::SetErrorTexts(std::string shortText, std::string longText) {
  std::lock_guard<std::mutex> hold(m_textLock);
  m_shortError = std::move(shortText);
  m_longError = std::move(longText);
}

HRESULT TransportPluginObject::get_ShortErrorMessage(std::string* text) {
  if (!text) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_textLock);
  *text = m_shortError;
  return S_OK;
}

HRESULT TransportPluginObject::get_LongErrorMessage(std::string* text) {
  if (!text) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(m_textLock);
  *text = m_longError;
  return S_OK;
}

// The null check stays outside Method, so a bad pointer gives E_INVALIDARG without error
// information.
HRESULT TransportPluginObject::GetMessage(std::string* phoneNumber, std::string* payload) {
  if (!phoneNumber || !payload) return E_INVALIDARG;
  return Method("GetMessage", [] {
    throw CGeneralException("Incoming not supported by this transport", E_FAIL);
  });
}

namespace {
[[noreturn]] void NoSettingsWindow() {
  throw platform::com::ComError(E_NOTIMPL, "This transport module has no settings window library");
}
}  // namespace

HRESULT TransportPluginObject::ShowSettingsDialog(int32_t) {
  return Method("ShowSettingsDialog", [&] {
    // Checked first, so an object without a number answers E_FAIL, and E_NOTIMPL appears only once
    // a number is set.
    RequireDeviceNumber();
    NoSettingsWindow();
  });
}

HRESULT TransportPluginObject::CreateSettingsControl(int32_t, int32_t* childWindow) {
  if (!childWindow) return E_INVALIDARG;
  *childWindow = 0;
  // Unlike the dialog and the test window, this does not ask for a device number.
  return Method("CreateSettingsControl", [] { NoSettingsWindow(); });
}

HRESULT TransportPluginObject::RunTest(int32_t) {
  return Method("RunTest", [&] {
    RequireDeviceNumber();
    NoSettingsWindow();
  });
}

}  // namespace plugins
