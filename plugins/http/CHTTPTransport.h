#pragma once
// The HTTP transport behind the plug-in object: connects with the slot's settings, sends one
// message per call through the gateway service, turns the outcome into a reference, a
// rejected message or a failure, and keeps the status text that the plug-in's short error
// message shows ("" before the first send, "Ready" after a success or a rejected message,
// else the reason of the last failure).
//
// Threads: the slot's worker calls everything; GetStatusText and Abort may come from any
// thread.

#include <cstdint>
#include <mutex>
#include <string>

#include "plugins/http/CSMSGatewayService.h"

class CConfigVelumoHTTPTransport;

class CHTTPTransport {
 public:
  // `settings` belongs to the caller and must outlive the transport.
  explicit CHTTPTransport(const CConfigVelumoHTTPTransport& settings,
                          platform::http::Timeouts timeouts = kGatewayTimeouts);
  virtual ~CHTTPTransport();

  // Identification and gateways from the settings; the proxy without credentials.
  void Connect();
  void Disconnect();
  bool IsConnected() const;
  // Throws CGeneralException on every failure; `rejected` tells whether the gateway refused
  // the message itself. `cutNote` receives what was cut to the gateway's limits ("" when
  // nothing), which is also reported to the event log as a warning.
  std::string SendMessage(const std::string& jobId, int32_t messageType,
                          const std::string& phoneNumber, const std::string& userData,
                          int32_t dataCodingScheme, const std::string& userDataHeader,
                          bool& rejected, std::string& cutNote);

  std::string GetStatusText();
  void SetStatusText(const std::string& text);
  // Ends a wait the gateway asked for and a running request, now and until Abort(false).
  void Abort(bool abort) { m_service.Proxy().Abort(abort); }
  CSMSGatewayService& Service() { return m_service; }

 private:
  CSMSGatewayService m_service;
  const CConfigVelumoHTTPTransport& m_settings;
  std::mutex m_statusLock;
  std::string m_statusText;
};
