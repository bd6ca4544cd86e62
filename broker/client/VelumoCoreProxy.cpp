/*
 * Forwards the broker's methods over a bus connection and gives the results back in COM style.
 * Create must succeed first, since it builds the m_proxy that the calls go through; before that,
 * and after Release, they answer E_POINTER. Answer turns the bus status of a call into the HRESULT
 * and the thread's error information.
 */
#include "broker/client/VelumoCoreProxy.h"

#include "broker/client/VelumoCoreContract.h"
#include "dbus/com.korrinth.Velumo.VelumoCore.h"
#include "platform/com/ErrorInfo.h"
#include "platform/ipc/Proxy.h"

namespace broker {

using platform::ipc::Args;
using platform::ipc::Status;

std::string_view VelumoCoreContractXml() { return kVelumoCoreContractXml; }

namespace {

// The broker's failure as COM leaves it: the HRESULT, and the text in the error information.
HRESULT Answer(const Status& status) {
  // Success leaves the thread's error information alone, so read it only after a failure.
  if (status.Ok()) return S_OK;
  platform::com::SetErrorInfo(
      platform::com::ErrorInfo{status.description, kVelumoCoreProgId, "IVelumoCore"});
  return status.hr;
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares Proxy, and
// unique_ptr needs the complete type to delete it.
VelumoCoreProxy::VelumoCoreProxy() = default;
VelumoCoreProxy::~VelumoCoreProxy() = default;

// The steps share one status, so the bus is opened only once the contract has parsed, and the
// first failure is the one reported. m_proxy is replaced only when both succeeded.
HRESULT VelumoCoreProxy::Create() {
  std::shared_ptr<const platform::ipc::Contract> contract;
  Status status =
      platform::ipc::Contract::Parse(kVelumoCoreContractXml, kVelumoCoreInterface, contract);
  std::shared_ptr<platform::ipc::Connection> connection;
  if (status.Ok()) status = platform::ipc::Connection::OpenSystemBus(connection);
  if (!status.Ok()) return Answer(status);
  m_proxy = std::make_unique<platform::ipc::Proxy>(connection, kCoreServicesBusName,
                                                   kVelumoCoreObjectPath, contract);
  return S_OK;
}

void VelumoCoreProxy::Release() { m_proxy.reset(); }

HRESULT VelumoCoreProxy::SetConfigurationParameter(const std::string& path, const std::string& name,
                                                   const std::string& value) {
  // Answered locally, without setting any error information.
  if (!m_proxy) return E_POINTER;
  Args out;
  return Answer(m_proxy->Call("SetConfigurationParameter", {path, name, value}, out));
}

HRESULT VelumoCoreProxy::GetConfigurationParameter(const std::string& path, const std::string& name,
                                                   int32_t* parameterExists, std::string* value) {
  if (!m_proxy) return E_POINTER;
  if (parameterExists == nullptr) return E_POINTER;
  Args out;
  HRESULT hr = Answer(m_proxy->Call("GetConfigurationParameter", {path, name}, out));
  // Leaves before the results are read: they are used only from a successful call, and the
  // caller's outputs stay unchanged.
  if (FAILED(hr)) return hr;
  *parameterExists = std::get<int32_t>(out.at(0));
  if (value != nullptr) *value = std::get<std::string>(out.at(1));
  return hr;
}

HRESULT VelumoCoreProxy::ConfigurationParameterExists(const std::string& path,
                                                      const std::string& name,
                                                      int32_t* parameterExists) {
  if (!m_proxy) return E_POINTER;
  if (parameterExists == nullptr) return E_POINTER;
  Args out;
  HRESULT hr = Answer(m_proxy->Call("ConfigurationParameterExists", {path, name}, out));
  // Written on success only; after a failure the caller still has its own starting value.
  if (SUCCEEDED(hr)) *parameterExists = std::get<int32_t>(out.at(0));
  return hr;
}

HRESULT VelumoCoreProxy::DeleteConfigurationParameter(const std::string& path,
                                                      const std::string& name,
                                                      int32_t* parameterExists) {
  if (!m_proxy) return E_POINTER;
  if (parameterExists == nullptr) return E_POINTER;
  Args out;
  HRESULT hr = Answer(m_proxy->Call("DeleteConfigurationParameter", {path, name}, out));
  if (SUCCEEDED(hr)) *parameterExists = std::get<int32_t>(out.at(0));
  return hr;
}

}  // namespace broker
