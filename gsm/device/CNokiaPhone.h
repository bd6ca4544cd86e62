#pragma once
// The driver of one GSM handset or GSM modem: the port, the reset sequence (hard reset, echo,
// identification and device profile, reset commands, PIN, message format and storage), PIN
// handling, storage selection, identification and signal quality. Sending and receiving are
// further operations of the same class.
//
// Reporting: an operation that fails writes an "EX: " line to the trace log under
// "CATDevice::<operation>" and passes the exception on; the few failures that are handled
// (ATE1, AT+CMGF=0, reset commands, identification, PIN checks, storage choices) are reported
// to the event log as each operation says; a failure of the reset commands or the
// identification that lasts (a device that does not answer) is written once, naming the port,
// and its end once (LastingFailureThrottle).
//
// Aborts: AsynchronousAbortRequest (from any thread) makes the reset sequence and the PIN
// handling return early without error at their next abort test, and a running abortable wait
// fail with its time-out exception. Every pause that can outlast the engine's stop time-out
// (a reset command's pause, the pauses of the PIN handling) ends at the abort request.
// A send ends at an abort only while its message can still be withdrawn (up to the "> "
// prompt, which is then cancelled with ESC); after that it waits for the device's answer.
// A send whose outcome is unknown throws CSendOutcomeUnknownException.
//
// The reset sequence begins by cancelling a "> " prompt left pending (by a crash mid-send).
//
// The SIM PIN is a secret: while its command is exchanged, its digits are masked in trace
// lines, exception texts and event-log texts. A PIN that the SIM refused is not sent again
// for the same port until the PIN given to ResetConnection changes; the PIN-failure flag is
// set instead, so that a wrong setting cannot use up the SIM's attempts.
//
// Threads: one driving thread (the handset's worker); AsynchronousAbortRequest and IsPinError
// from any.

#include <atomic>
#include <string>
#include <vector>

#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/LastingFailureThrottle.h"
#include "gsm/at/CATDeviceSettings.h"
#include "gsm/at/CATProtocol.h"

class CLogFile;
class CPdu;
class CSMSMessage;
class CSMSMessages;

class CNokiaPhone {
 public:
  explicit CNokiaPhone(const gsm::serial::GsmTiming& timing = gsm::serial::CurrentGsmTiming());
  virtual ~CNokiaPhone();
  CNokiaPhone(const CNokiaPhone&) = delete;
  CNokiaPhone& operator=(const CNokiaPhone&) = delete;

  // Opens the port with the settings text and switches DTR and RTS on.
  void InitialiseConnection(const std::string& portName, const std::string& commSettings);
  void Disconnect();
  bool IsConnected() const;
  // "AT" with an abortable wait for OK; throws on any failure.
  void TestConnection();
  // The reset sequence; an empty reset-command list takes the device profile's.
  void ResetConnection(const std::string& preferredStorage, bool hard, const std::string& pin,
                       const std::string& resetCommands);
  // PDU mode, then the first storage the device accepts: the preferred one, the remembered
  // one, then a built-in list.
  void ConfigurePhone(const std::string& preferredStorage, bool report);
  // AT+CPMS=<storage>; never throws.
  bool SetPreferredMessageStorage(const std::string& storage, bool reportSuccess,
                                  bool reportFailure, bool remember);
  // AT+CGMI and the device profile it selects; empty text on failure. Never throws.
  std::string IdentifyDevice();
  // PIN check and entry; `deviceError` tells that the device answered ERROR to the check.
  void EnterPin(const std::string& pin, bool& deviceError);
  // One AT+CPIN exchange; true when the SIM is ready.
  bool SendCPINCommand(const std::string& command, bool& deviceError);
  // AT+CSQ: received-signal and bit-error values.
  void GetSignalQuality(int& rssi, int& ber);

  std::string GetSelectedStorage() const { return m_selectedStorage; }
  CATDeviceSettings GetDeviceSettings() const { return m_deviceSettings; }
  bool IsPinError() const { return m_pinError; }
  void SetCheckEcho(bool check) { m_protocol.SetCheckEcho(check); }
  void SetSMSCNumber(const std::string& number) { m_smscNumber = number; }
  void AsynchronousAbortRequest(bool abort) { m_protocol.AsynchronousAbortRequest(abort); }
  bool WaitForAbort(DWORD timeout) { return m_protocol.WaitForAbort(timeout); }
  void SetLogFile(CLogFile* log);

  // Sending (CNokiaPhoneSend.cpp). Each answers the message reference of the network (+CMGS),
  // -1 when the answer holds none.
  // By m_SendSMSMode: PDU mode with concatenation, or text mode.
  int SendMessage(const std::string& number, int typeOfAddress, bool unicode,
                  const std::string& text, int partLimit, bool statusReport);
  int SendMessageInPduMode(const std::string& number, int typeOfAddress, bool unicode,
                           const std::string& text, int partLimit, bool statusReport);
  int SendMessagePdu(const std::string& number, int typeOfAddress, int dataCodingScheme,
                     const std::string& userData, const std::string& header, bool statusReport);
  int SendPdu(CPdu& pdu);
  int SendMessageText(const std::string& number, const std::string& text);
  // What the last SendMessage left out of its text to keep within the part limit (GSM codes,
  // or hex digits of a Unicode text); 0 when the whole text went.
  size_t GetCutLength() const { return m_cutLength; }
  // The process-wide concatenation reference, modulo 256.
  static int NextConcatenationReference();

  // Receiving (CNokiaPhoneReceive.cpp): AT+CMGL of the current storage, AT+CMGD.
  void GetMessages(int status, CSMSMessages& messages);
  void DeleteMessage(const CSMSMessage& message);
  // Fields split at commas outside double quotes (quotes and line ends kept).
  static std::vector<std::string> SplitParams(const std::string& text);

  // 1 = PDU mode, 2 = text mode; set by the transport from the slot's SendSMSMode.
  int m_SendSMSMode = 1;

 private:
  void ReadListingEntry(CSMSMessages& messages);
  bool Aborted() { return m_protocol.WaitForAbort(0); }
  std::string IdentifyOnce();
  void RunResetCommands(const std::string& resetCommands);
  void EnterPinOnce(const std::string& pin, bool& deviceError);
  bool SendPin(const std::string& pin);
  // AT+CMGS up to its "> " prompt; without the prompt, or at a stop request while the message
  // may still be withdrawn, the prompt is cancelled and the send fails: nothing went out.
  void OpenPrompt(const std::string& command);
  // The message body and Ctrl-Z, then the device's final answer. Once Ctrl-Z may have reached
  // the device, the answer is waited for whatever a stop request says, and any end other than
  // the device's answer throws CSendOutcomeUnknownException.
  std::string SubmitBody(const std::string& body, bool textMode);

  gsm::serial::GsmTiming m_timing;
  CATProtocol m_protocol;
  CATDeviceSettings m_deviceSettings;
  std::string m_portName;
  // Written by the driving thread, read by status queries on other threads.
  std::atomic<bool> m_pinError{false};
  std::string m_selectedStorage;
  CLogFile* m_log = nullptr;
  std::string m_smscNumber;
  bool m_pduEcho = true;
  // A split message has parts out: its later parts go out whatever a stop request says.
  bool m_partsSent = false;
  // Text mode was selected for a send and PDU mode not yet selected again.
  bool m_textModeSelected = false;
  size_t m_cutLength = 0;
  // Failures of reset commands and identification, for the report throttle.
  LastingFailureThrottle m_repeatedErrors;
};
