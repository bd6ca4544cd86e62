#pragma once
// The TAP wire: builds every command and block byte for byte and classifies the replies, over
// the call's data path (CTapCommsPort) with a receive buffer of its own.
//
// What goes out is cleaned first: the pager ID keeps only its digits, CR and LF in the text
// become blanks, and every other byte below 0x20 is dropped, so that a message can neither end a
// block nor the session early.
//
// Failures: CProtocolException (E_FAIL, protocol error -1) when the service does not answer as
// expected; port failures (CCommsException) pass through. Threads: one thread.

#include <string>
#include <vector>

#include "plugins/tap/CTapCommsPort.h"
#include "plugins/tap/TapTiming.h"

namespace plugins::tap {

// The replies ExecuteCommand waits for, in the order it looks for them.
enum class TapReply : int {
  kIdRequest = 0,        // "ID="
  kAccepted = 1,         // ACK CR
  kRejected = 2,         // NAK CR
  kForceDisconnect = 3,  // ESC EOT CR
};

class CTAPProtocol {
 public:
  CTAPProtocol();

  // The wake-up exchange (up to four CRs for "ID="), then the log-on (up to four times).
  void Login(const std::string& password);
  // Waits for the go-ahead; a missing one is an event-log error only.
  void WaitForReady();
  // One transaction, block by block.
  void SendMessage(const std::string& pagerId, const std::string& text);
  void Logout();

  // Sends `command` until it is accepted (ACK CR) or `retries` + 1 sends were refused; answers
  // TapReply::kAccepted, or throws.
  TapReply ExecuteCommand(const std::string& command, int retries, const std::string& function);
  // Sends `command` and waits for the first of `expected`; answers its index and the text up to
  // the end of the match, or throws after `retries` + 1 attempts.
  int CommandResponse(const std::string& command, const std::vector<std::string>& expected,
                      uint32_t timeout, int retries, std::string& reply,
                      const std::string& function);

  void AttachHandle(platform::telephony::CommHandle handle) {
    m_port.AttachHandle(std::move(handle), false);
  }
  void ApplyCommsSettings(const std::string& settings) { m_port.ApplyCommsSettings(settings); }
  void SetLogFile(CLogFile* log) { m_port.SetLogFile(log); }

  // The blocks of one transaction, each STX ... terminator, checksum, CR.
  static std::vector<std::string> BuildBlocks(const std::string& pagerId, const std::string& text);
  // The three checksum characters of a block from STX to its terminator.
  static std::string Checksum(const std::string& block);

 private:
  // Waits for the first of `expected` in the buffer: its index, or -1 on time-out (reply = all
  // that came).
  int WaitForResponse(const std::vector<std::string>& expected, uint32_t timeout,
                      std::string& reply);

  TapTiming m_timing = CurrentTapTiming();
  CTapCommsPort m_port;
  std::string m_buffer;
};

}  // namespace plugins::tap
