#pragma once
// The server's built-in transport for the transport types "Handset" and "GSM Modem": a GSM
// handset or modem on a serial port, driven through CNokiaPhone. It reads its slot's settings
// each time it needs them, keeps the error text and the signal quality, chooses the message
// storage before each listing, converts texts between UTF-8 and the GSM alphabet (unless
// DisableGSMCharConversion is set), and writes the slot's trace log.
//
// Threads: the handset's worker thread drives it. AsynchronousAbortRequest may come from the
// main thread; GetErrorMessage (under a mutex), GetSignalStrengthInformation, IsConnected and
// IsPermanentConnection from status queries on any thread.
//
// Failures: every operation passes the device layer's exceptions on to the handset; a
// CCommsException (and for listings, deletions and tests also a CProtocolException) leaves the
// error text "Comms Failure". A failed send always counts as an attempt.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/CSMSTransport.h"
#include "foundation/log/CLogFile.h"
#include "foundation/sync/CMutex.h"

class CConfigVelumoTransport;
class CNokiaPhone;
class CSystemConfiguration;

class CATTransport : public CSMSTransport {
 public:
  // `stopRequested` answers whether the owning handset's stop event is set (a 0 ms wait).
  CATTransport(CSystemConfiguration& configuration, std::function<bool()> stopRequested,
               std::string typeName);
  ~CATTransport() override;

  void SetHandsetNumber(int32_t number) override;
  void RefreshConfiguration() override;
  std::string GetErrorMessage() override;
  void ClearErrorMessage() override;
  void GetSignalStrengthInformation(bool& available, int32_t& percent) override;
  bool IsDisconnectRequired() override { return false; }
  bool IsPermanentConnection() override { return true; }
  void Connect() override;
  void Disconnect() override;
  bool IsConnected() override;
  void AsynchronousAbortRequest(bool abort) override;
  bool WaitForAbort(int32_t milliseconds) override;
  int32_t SendMessage(int32_t jobId, const std::string& phoneNumber, int32_t messageType,
                      const std::string& userData, int32_t dataCodingScheme,
                      const std::string& userDataHeader, bool requestDeliveryReport,
                      bool& attemptFlag) override;
  void GetMessages(int32_t statusSelector, CSMSMessages& messages) override;
  void DeleteMessage(const CSMSMessage& message) override;
  bool TestConnection() override;
  void PerformPeriodicTasks() override;
  bool IsReconnectRequired() override;

  // The reset sequence of the driver (or, configure-only, PDU mode and storage), then the
  // message-store list.
  void ResetConnection(bool hard, bool configureOnly);
  // Refreshes the cached signal quality; failures go to the event log only.
  void GetSignalStrength();

 private:
  CConfigVelumoTransport& Slot();
  bool CharConversionDisabled();
  void SetErrorText(const std::string& text);
  void SetupTrace();
  void Trace(const std::string& text);
  // Runs `body` between the Enter and Exit trace lines of `name`; a system exception leaving
  // it writes the General Exception line and, when `commsFailure` says so, sets the error text.
  template <class Body>
  auto Traced(const std::string& name, bool protocolIsCommsFailure, Body&& body);

  CSystemConfiguration& m_configuration;
  std::function<bool()> m_stopRequested;
  int32_t m_handsetNumber = -1;
  CMutex m_errorMutex;
  std::string m_errorText;
  std::atomic<int> m_signalQuality{-1};
  std::unique_ptr<CNokiaPhone> m_phone;
  std::string m_configuredPort;
  std::string m_portInUse;
  int m_typeOfAddress = 145;
  std::string m_typeName;
  int m_pollCounter = 1;
  CLogFile m_traceLog;
  bool m_tracing = false;
  std::vector<std::string> m_messageStores;
  size_t m_storeIndex = 0;
  uint32_t m_openPause;  // after the port is opened: the device layer's line-on pause
};
