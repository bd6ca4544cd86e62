#pragma once
// The AT command language over the command stream: command lines written with an optional
// check of the device's echo (five characters at a time), the final results OK, ERROR and
// "+CMS ERROR:" turned into returns and exceptions, and the parameters of information answers
// such as "+CSQ: 17,99".
//
// Failures:
//   no echo of a piece within the echo wait   CCommsException "No echo on comms" (E_FAIL)
//   no final result in time, or an abort      CCommsException "Invalid <command> response (<received>)"
//   "+CMS ERROR: n"                           CProtocolException "<command> command returned
//                                             extended error (<received><rest>)", protocol error n
//   "ERROR"                                   CProtocolException "<command> command retruned ERROR", -1
//   query: no final result / "ERROR"         CCommsException "Invalid <name> response (<received>)"
//                                             / "<name> returned ERROR"
// A wrong echo is no failure: one event-log warning per command, and the command goes on.
// While a secret is set (the SIM PIN during its command), every text above and every trace
// line shows its digits masked.
//
// Threads: as the stream: one driving thread; AsynchronousAbortRequest from any thread.

#include <functional>
#include <string>
#include <vector>

#include "gsm/serial/CIOStream.h"

class CATProtocol {
 public:
  // The echo-checked writer writes this many characters at a time.
  static constexpr size_t kEchoPiece = 5;

  // `hooks` go to the port (tests).
  explicit CATProtocol(const gsm::serial::GsmTiming& timing = gsm::serial::CurrentGsmTiming(),
                       platform::serial::FaultHooks hooks = {});
  virtual ~CATProtocol();
  CATProtocol(const CATProtocol&) = delete;
  CATProtocol& operator=(const CATProtocol&) = delete;

  // Opens the port, then switches DTR and RTS on.
  void Open(const std::string& portName, const std::string& commSettings);
  void Close();
  bool IsOpen() const;

  void SetCheckEcho(bool check);
  bool GetCheckEcho() const;

  // Writes `command` + CR, echo-checked when the echo check is on.
  void SendCommand(const std::string& command, bool* noEcho = nullptr);
  // SendCommand, then WaitForFinalResult; the response is dropped.
  void ExecuteCommand(DWORD timeout, bool abortable, const std::string& command,
                      bool* noEcho = nullptr);
  // Waits for OK, "+CMS ERROR:" or ERROR; answers everything received up to and including OK.
  // With `failed`, the wait also ends, as a time-out does, once `failed` finds that what came
  // so far is no answer at all.
  std::string WaitForFinalResult(DWORD timeout, bool abortable, const std::string& command,
                                 const std::function<bool(const std::string&)>& failed = {});
  // Sends "AT+" + name and parses the answer line "+<name>: a,b,..." into its parameters.
  // False (with no parameters) when OK came without such a line.
  bool ExecuteQuery(const std::string& name, DWORD timeout, bool abortable, std::string& response,
                    std::vector<std::string>& parameters);
  // The echo-checked writer: `text` in pieces of five characters, each after a purge of the
  // stream and, with `check`, compared with its echo. `noEcho` is set when an echo is missing;
  // `begun` to the end of the last piece whose write was begun (what may have reached the
  // device when the writer fails).
  void WriteWithEchoCheck(const std::string& text, bool check, bool* noEcho = nullptr,
                          size_t* begun = nullptr);

  // Cancels a pending "> " prompt of AT+CMGS: writes ESC, waits up to the prompt-cancel wait
  // (not abortable) for the device's answer and drops whatever came. A device in command mode
  // ignores the ESC. Never throws; false when the ESC could not be written.
  bool CancelPrompt();

  bool ReadBytes(int count, DWORD timeout, std::string& out);
  bool WaitForResponse(const std::vector<std::string>& expected, DWORD timeout, bool abortable,
                       std::string& out, int& index);
  bool WaitForResponse(const std::string& expected, DWORD timeout, bool abortable,
                       std::string& out);

  void SetHardwareControls(bool dtr, bool rts);
  void AsynchronousAbortRequest(bool abort);
  bool WaitForAbort(DWORD timeout);
  void SetLogFile(CLogFile* log);

  // The secret whose digits are masked in traces and texts (empty: none).
  void SetSecret(const std::string& secret);
  std::string MaskSecret(const std::string& text) const;
  const gsm::serial::GsmTiming& Timing() const { return m_timing; }

 private:
  gsm::serial::GsmTiming m_timing;
  CIOStream m_stream;
  bool m_checkEcho = true;
  CLogFile* m_log = nullptr;
};
