#pragma once
// The one abstract transport through which a handset drives every kind of device or service:
// the built-in AT transport for GSM handsets and modems and the host of transport plug-ins.
//
// Threads: a transport is created on the main thread and then used by its handset's worker
// thread only, except AsynchronousAbortRequest (main thread) and GetErrorMessage,
// IsPermanentConnection and GetSignalStrengthInformation (status and signal queries from the
// main thread and the health monitor's thread); implementations allow these concurrently.
//
// Failures: every operation reports a failure by throwing an exception of the system's family
// (CCommsException marks a device failure, CProtocolException a protocol failure) or a COM error
// (platform::com::ComError); the handset's poll loops decide what each means. The slot order
// below is fixed.

#include <cstdint>
#include <string>

class CSMSMessage;
class CSMSMessages;

class CSMSTransport {
 public:
  virtual ~CSMSTransport() = default;

  // Called once right after creation, before anything else; the transport reads its slot's
  // settings by this number (1-8).
  virtual void SetHandsetNumber(int32_t number) = 0;
  // Re-reads the slot's settings: after SetHandsetNumber and at every configuration refresh.
  virtual void RefreshConfiguration() = 0;
  // The current error text, empty when there is none. Any thread.
  virtual std::string GetErrorMessage() = 0;
  virtual void ClearErrorMessage() = 0;
  // Any thread. percent is 0-100.
  virtual void GetSignalStrengthInformation(bool& available, int32_t& percent) = 0;
  // Temporary-connection loop: true drops the connection at the end of a pass.
  virtual bool IsDisconnectRequired() = 0;
  // Chooses the poll loop once per worker thread. Any thread.
  virtual bool IsPermanentConnection() = 0;
  virtual void Connect() = 0;
  // May be called when already closed.
  virtual void Disconnect() = 0;
  virtual bool IsConnected() = 0;
  // From the main thread while the worker may be inside an exchange: a running exchange must
  // end early so that the worker sees its stop event.
  virtual void AsynchronousAbortRequest(bool abort) = 0;
  // An abortable sleep of the transport: true when an abort was requested.
  virtual bool WaitForAbort(int32_t milliseconds) = 0;
  // Sends one message and answers the network's message reference, or -1 when there is none.
  // On failure it throws, having set attemptFlag when the failure counts as an attempt.
  virtual int32_t SendMessage(int32_t jobId, const std::string& phoneNumber, int32_t messageType,
                              const std::string& userData, int32_t dataCodingScheme,
                              const std::string& userDataHeader, bool requestDeliveryReport,
                              bool& attemptFlag) = 0;
  // Appends every stored message to the list; the handset passes 4 (all stored messages).
  virtual void GetMessages(int32_t statusSelector, CSMSMessages& messages) = 0;
  // Removes the message from the device's storage by its index.
  virtual void DeleteMessage(const CSMSMessage& message) = 0;
  // Checks the connection of an idle permanent transport; a failure is thrown.
  virtual bool TestConnection() = 0;
  // Once per pass of a connected permanent transport.
  virtual void PerformPeriodicTasks() = 0;
  // Permanent loop: true makes the worker disconnect and connect again in the same pass.
  virtual bool IsReconnectRequired() = 0;
};
