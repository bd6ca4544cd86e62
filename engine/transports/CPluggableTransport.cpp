/*
 * Turns transport operations into calls on one COM plug-in object. Attach fills the plug-in
 * pointer, its optional abort interface and the reason when there is no plug-in. Operations that
 * need the plug-in get it from Plugin(), which throws when there is none, and run it through
 * CallPlugin, which turns a failed HRESULT into a ComError. SendMessage does these steps by hand,
 * since it must look at the outcome before anything is thrown.
 */
#include "engine/transports/CPluggableTransport.h"

#include "engine/transports/CSMSTransports.h"
#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "platform/com/ErrorInfo.h"

namespace {

// Raises the COM error of a failed plug-in call with the plug-in's error information.
void Check(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  auto info = platform::com::TakeErrorInfo();
  // Error information that names another interface may stem from some other call, so its text is
  // dropped and the HRESULT is thrown alone. An empty name is accepted.
  if (info && (info->interfaceName.empty() ||
               info->interfaceName == plugins::kTransportPluginInterfaceName)) {
    throw platform::com::ComError(hr, info->description, info->source);
  }
  throw platform::com::ComError(hr);
}

// Every call starts without stale error information, so that what a failure leaves is its own.
template <class Call>
void CallPlugin(Call&& call) {
  platform::com::ClearErrorInfo();
  Check(call());
}

}  // namespace

void CPluggableTransport::Attach(const std::string& typeName) {
  CSMSTransports transports(m_configuration);
  m_plugin = transports.CreateTransport(typeName, m_missingReason);
  // Drops the interface of an earlier plug-in, so that a second Attach that creates none does not
  // leave abort requests going to the old object.
  m_abort.Reset();
  if (m_plugin) (void)m_plugin.As(plugins::IID_ITransportPluginAbort, m_abort);
}

void CPluggableTransport::AsynchronousAbortRequest(bool abort) {
  if (!m_abort) return;
  // Nothing to report: the stop goes on whether or not the plug-in could act on it.
  if (abort)
    (void)m_abort->RequestAbort();
  else
    (void)m_abort->ClearAbort();
}

plugins::ITransportPlugin& CPluggableTransport::Plugin() const {
  if (!m_plugin) {
    // The reason is still empty when Attach has not run, which gives the first text.
    ThrowCOMError(E_POINTER, m_missingReason.empty() ? "No transport plug-in attached"
                                                     : "No transport plug-in: " + m_missingReason);
  }
  return *m_plugin.Get();
}

bool CPluggableTransport::Flag(HRESULT (plugins::ITransportPlugin::*get)(plugins::VARIANT_BOOL*)) {
  plugins::ITransportPlugin& plugin = Plugin();
  plugins::VARIANT_BOOL value = plugins::VARIANT_FALSE;
  CallPlugin([&] { return (plugin.*get)(&value); });
  // COM's true is -1, not 1, so the value is compared with zero.
  return value != 0;
}

void CPluggableTransport::SetHandsetNumber(int32_t number) {
  plugins::ITransportPlugin& plugin = Plugin();
  CallPlugin([&] { return plugin.put_DeviceNumber(number); });
}

std::string CPluggableTransport::GetErrorMessage() {
  plugins::ITransportPlugin& plugin = Plugin();
  std::string text;
  CallPlugin([&] { return plugin.get_ShortErrorMessage(&text); });
  return text;
}

void CPluggableTransport::GetSignalStrengthInformation(bool& available, int32_t& percent) {
  available = false;
  percent = 0;
}

bool CPluggableTransport::IsDisconnectRequired() {
  return Flag(&plugins::ITransportPlugin::get_DisconnectRequired);
}

bool CPluggableTransport::IsPermanentConnection() {
  return Flag(&plugins::ITransportPlugin::get_PermanentConnection);
}

bool CPluggableTransport::IsConnected() {
  return Flag(&plugins::ITransportPlugin::get_IsConnected);
}

void CPluggableTransport::Connect() {
  plugins::ITransportPlugin& plugin = Plugin();
  CallPlugin([&] { return plugin.Connect(); });
}

void CPluggableTransport::Disconnect() {
  plugins::ITransportPlugin& plugin = Plugin();
  CallPlugin([&] { return plugin.Disconnect(); });
}

int32_t CPluggableTransport::SendMessage(int32_t jobId, const std::string& phoneNumber,
                                         int32_t messageType, const std::string& userData,
                                         int32_t dataCodingScheme,
                                         const std::string& userDataHeader, bool,
                                         bool& attemptFlag) {
  plugins::ITransportPlugin& plugin = Plugin();
  std::string reference;
  int32_t rejected = 0;
  platform::com::ClearErrorInfo();
  const HRESULT hr = plugin.SendMessage(jobId, messageType, phoneNumber, userData, dataCodingScheme,
                                        userDataHeader, &reference, &rejected);
  if (FAILED(hr)) {
    // Written before either throw below, so that the caller's flag is right when the exception
    // arrives. A successful send leaves the flag as the caller set it.
    attemptFlag = rejected != 0;
    // An unconfirmed send gets its own exception type, so that it can be told from a plain
    // failure. Its error information is used whatever interface it names, unlike in Check.
    if (hr == kSendOutcomeUnknownError) {
      auto info = platform::com::TakeErrorInfo();
      throw CSendOutcomeUnknownException(info ? info->description : "the transport did not confirm it", hr);
    }
    // Throws every time, as hr is known to have failed, so the return below is reached only after
    // a successful send.
    Check(hr);
  }
  // The plug-in's reference matches no delivery report.
  return -1;
}
