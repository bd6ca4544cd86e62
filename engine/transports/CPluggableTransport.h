#pragma once
// The transport of every slot whose type is neither "Handset" nor "GSM Modem": it holds the
// slot's transport plug-in and answers each transport operation by calling the plug-in or, where
// the contract has no counterpart, with a fixed answer. Plug-ins only send: nothing is ever
// listed or deleted here, and no delivery report is asked for.
//
// Failures: with no plug-in attached every plug-in call raises a COM error E_POINTER whose
// description tells why the plug-in could not be created; a failed plug-in call raises a COM
// error with the plug-in's HRESULT and the description of its error information. A failed
// SendMessage sets the attempt flag when the plug-in reported the message rejected.
//
// Stopping: AsynchronousAbortRequest is passed to a plug-in that answers ITransportPluginAbort
// (asked once, at Attach); with any other plug-in it does nothing and a running call finishes.
//
// Threads: Attach on the main thread; then the worker, except GetErrorMessage,
// IsPermanentConnection and AsynchronousAbortRequest (any thread: plug-ins allow those at any
// time) and the fixed answers.

#include <string>

#include "engine/transports/CSMSTransport.h"
#include "plugins/common/ComPtr.h"
#include "plugins/common/ITransportPlugin.h"

class CSystemConfiguration;

class CPluggableTransport : public CSMSTransport {
 public:
  explicit CPluggableTransport(CSystemConfiguration& configuration)
      : m_configuration(configuration) {}

  // Creates the plug-in registered for the type (none when it cannot be created); the error of a
  // type without a ProgID value passes out.
  void Attach(const std::string& typeName);

  void SetHandsetNumber(int32_t number) override;
  void RefreshConfiguration() override {}
  std::string GetErrorMessage() override;
  void ClearErrorMessage() override {}
  void GetSignalStrengthInformation(bool& available, int32_t& percent) override;
  bool IsDisconnectRequired() override;
  bool IsPermanentConnection() override;
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() override;
  void AsynchronousAbortRequest(bool abort) override;
  bool WaitForAbort(int32_t) override { return false; }
  int32_t SendMessage(int32_t jobId, const std::string& phoneNumber, int32_t messageType,
                      const std::string& userData, int32_t dataCodingScheme,
                      const std::string& userDataHeader, bool requestDeliveryReport,
                      bool& attemptFlag) override;
  void GetMessages(int32_t, CSMSMessages&) override {}
  void DeleteMessage(const CSMSMessage&) override {}
  bool TestConnection() override { return true; }
  void PerformPeriodicTasks() override {}
  bool IsReconnectRequired() override { return false; }

 private:
  plugins::ITransportPlugin& Plugin() const;
  bool Flag(HRESULT (plugins::ITransportPlugin::*get)(plugins::VARIANT_BOOL*));

  CSystemConfiguration& m_configuration;
  plugins::ComPtr<plugins::ITransportPlugin> m_plugin;
  plugins::ComPtr<plugins::ITransportPluginAbort> m_abort;  // empty when not answered
  std::string m_missingReason;
};
