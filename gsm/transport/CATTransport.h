#pragma once
// The server's built-in transport for the transport types "Handset" and "GSM Modem": a GSM
// handset or modem on a serial port, driven through CNokiaPhone. It copies its slot's settings
// (and the root value DisableGSMCharConversion) at every RefreshConfiguration, under the
// engine's configuration lock, and works from that copy only; it keeps the error text and the
// signal quality, chooses the message storage before each listing, converts texts between
// UTF-8 and the GSM alphabet (unless DisableGSMCharConversion is set), and writes the slot's
// trace log.
//
// Threads: the handset's worker thread drives it (RefreshConfiguration also on the main thread
// before the worker starts). AsynchronousAbortRequest may come from the main thread;
// GetErrorMessage (under a mutex), GetSignalStrengthInformation, IsConnected and
// IsPermanentConnection from status queries on any thread. The shared configuration is never
// read outside the reader's lock, so a refresh of it cannot race the worker.
//
// Failures: every operation passes the device layer's exceptions on to the handset; a
// CCommsException (and for listings, deletions and tests also a CProtocolException) leaves the
// error text "Comms Failure". A failed send always counts as an attempt. A text that
// MaxConcatMsgs cut still counts as sent; the cut goes to the event log as a warning and is the
// error text (the slot's status text) while no failure is shown, until the next text is sent.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/transports/CSMSTransport.h"
#include "foundation/log/CLogFile.h"
#include "foundation/sync/CMutex.h"

class CNokiaPhone;
class CSystemConfiguration;

class CATTransport : public CSMSTransport {
 public:
  // Runs the function it is given on the shared configuration under the configuration lock.
  using ConfigurationReader =
      std::function<void(const std::function<void(CSystemConfiguration&)>& read)>;

  // `stopRequested` answers whether the owning handset's stop event is set (a 0 ms wait).
  CATTransport(ConfigurationReader readConfiguration, std::function<bool()> stopRequested,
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
  // The values this transport uses, as read at the last refresh.
  struct Settings {
    std::string commPort;
    std::string commSettings;
    std::string preferredMsgStorage;
    std::string pin;
    std::string extraResetCommands;
    std::string readMessageStores;
    std::string smscNumber;
    std::string logFilePath;
    int32_t maxConcatMsgs = 1;
    int32_t sendSMSMode = 1;
    int32_t defaultTOA = 145;
    bool checkEcho = true;
    bool loggingEnabled = false;
    bool signalStrength = true;
    bool charConversionDisabled = false;
  };

  void SetErrorText(const std::string& text);
  // Records (event log, trace, status text) a text that the part limit cut by `cut` units of
  // its `length`; a send cut by nothing clears the status text's note.
  void NoteCut(int32_t jobId, bool unicode, size_t length, size_t cut);
  void SetupTrace();
  void Trace(const std::string& text);
  // Runs `body` between the Enter and Exit trace lines of `name`; a system exception leaving
  // it writes the General Exception line and, when `commsFailure` says so, sets the error text.
  template <class Body>
  auto Traced(const std::string& name, bool protocolIsCommsFailure, Body&& body);

  ConfigurationReader m_readConfiguration;
  std::function<bool()> m_stopRequested;
  Settings m_settings;  // the worker's own copy
  // The copy's GetSignalStrength, for status queries on other threads.
  std::atomic<bool> m_signalStrengthEnabled{true};
  int32_t m_handsetNumber = -1;
  CMutex m_errorMutex;
  std::string m_errorText;
  // The cut of the last text sent, shown while there is no error text; ClearErrorMessage keeps
  // it, so that it outlives the pass that sent the text.
  std::string m_sendNotice;
  std::atomic<int> m_signalQuality{-1};
  std::unique_ptr<CNokiaPhone> m_phone;
  std::string m_portInUse;
  std::string m_typeName;
  int m_pollCounter = 1;
  CLogFile m_traceLog;
  bool m_tracing = false;
  std::vector<std::string> m_messageStores;
  size_t m_storeIndex = 0;
  uint32_t m_openPause;  // after the port is opened: the device layer's line-on pause
};
