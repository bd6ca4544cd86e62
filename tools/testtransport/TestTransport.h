#pragma once
// A transport for tests and benchmarks: it records every message it is asked to send and does
// what its control files tell it. It is registered only by test programs (never by VelumoServer),
// under the transport type name "Test", so that a slot configured with Transport = "Test" uses it.
//
// Control folder: <state dir>/testtransport/<handset number>/ (VELUMO_HOME moves it). Files:
//   script     one outcome per line; each send takes the first line (none left: "ok")
//   connect    while it holds "comms", every Connect fails with CCommsException
//   temporary  when present at creation: a temporary connection (as plug-ins have)
//   signal     a percentage: the signal strength is then available
//   release    its presence ends a "hold"
//   send-ms    milliseconds each send takes (read at creation and at a refresh; none: at once)
//   sent       appended by the transport, one line per send (see SentRecord)
// Outcomes of a send:
//   ok               sent; the message reference counts up from 1
//   comms            CCommsException, counted as an attempt
//   comms-noattempt  CCommsException, not counted
//   unknown          CSendOutcomeUnknownException (the message may have gone), counted
//   cms:<n>          CProtocolException with protocol error n, counted
//   com              COM error E_FAIL, not counted (a plug-in failure)
//   rejected         COM error E_FAIL, counted (a plug-in that rejected the message)
//   std              std::runtime_error, not counted
//   hang             blocks until an abort request, then CCommsException, counted
//   hold             blocks until "release" exists (or an abort), then as ok
//   disconnect       the connection drops: CCommsException, counted
//   drop             sent as ok, then the connection drops
// A message sent with a delivery report asked for leaves a report of its delivery (status 0,
// its message reference) on the device, listed by GetMessages until it is deleted.
//
// Threads: as every transport (see CSMSTransport.h); the control files are read on the worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transports/CSMSTransport.h"

namespace tools::testtransport {

// One line of the "sent" file: fields separated by tabs, in this order.
struct SentRecord {
  int32_t handset = 0;
  int32_t jobId = 0;
  std::string phoneNumber;
  int32_t messageType = 0;
  std::string userData;
  std::string outcome;
  int64_t monotonicNs = 0;  // CLOCK_MONOTONIC when the send began
};

std::string ControlDir(int32_t handset);
// Writes (replaces) a control file of the handset's folder, creating the folder.
void WriteControlFile(int32_t handset, const std::string& name, const std::string& content);
// Removes every file of the handset's folder.
void ResetControl(int32_t handset);
std::vector<SentRecord> ReadSent(int32_t handset);

class TestTransport : public CSMSTransport {
 public:
  TestTransport() = default;

  void SetHandsetNumber(int32_t number) override;
  void RefreshConfiguration() override;
  std::string GetErrorMessage() override;
  void ClearErrorMessage() override;
  void GetSignalStrengthInformation(bool& available, int32_t& percent) override;
  bool IsDisconnectRequired() override { return false; }
  bool IsPermanentConnection() override { return m_permanent; }
  void Connect() override;
  void Disconnect() override { m_connected = false; }
  bool IsConnected() override { return m_connected; }
  void AsynchronousAbortRequest(bool abort) override;
  bool WaitForAbort(int32_t milliseconds) override;
  int32_t SendMessage(int32_t jobId, const std::string& phoneNumber, int32_t messageType,
                      const std::string& userData, int32_t dataCodingScheme,
                      const std::string& userDataHeader, bool requestDeliveryReport,
                      bool& attemptFlag) override;
  void GetMessages(int32_t, CSMSMessages& messages) override;
  void DeleteMessage(const CSMSMessage& message) override;
  bool TestConnection() override { return true; }
  void PerformPeriodicTasks() override {}
  bool IsReconnectRequired() override { return false; }

 private:
  std::string TakeLine(const std::string& file);
  void SetError(const std::string& text);
  [[noreturn]] void Fail(const std::string& outcome, bool& attemptFlag);

  int32_t m_number = 0;
  std::atomic<bool> m_permanent{true};
  std::atomic<bool> m_connected{false};
  std::atomic<int32_t> m_signal{-1};
  int32_t m_nextReference = 1;
  std::atomic<int32_t> m_sendMs{0};
  // The delivery reports on the device: storage index and message reference (worker only).
  std::map<int, int32_t> m_reports;
  int m_nextIndex = 1;
  std::mutex m_lock;
  std::condition_variable m_abortChanged;
  bool m_abort = false;
  std::string m_error;
};

// Registers the kind "Test" with the engine's transport factory.
void RegisterTestTransportKind();

}  // namespace tools::testtransport
