#pragma once
// A fake paging service: the far end of a simulated modem's data call (tools/modemsim) that
// speaks the alphanumeric paging protocol the TAP plug-in uses. A pure state machine: bytes in,
// bytes out.
//
// The exchange: each CR before the log-on is answered "ID="; the log-on ESC "PG1" + password
// + CR is answered ACK CR and the go-ahead ESC "[p" CR (a wrong password: NAK CR); each block
// STX ... ETX|ETB|US + 3 checksum characters + CR is checked and answered ACK CR (NAK CR for a
// bad checksum or framing); the pages of a transaction (pager id CR text CR) are kept once its
// last block (ETX) is accepted; EOT CR is answered ESC EOT CR and the service hangs up.
//
// Faults (set any time, they stay): refuse the log-on, NAK a number of blocks, force a
// disconnect (ESC EOT CR) on a block, drop the line at a block, stay silent.
//
// Threads: the modem calls the DataPeer side under its lock; the settings and the getters may
// be called from any thread (own lock).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/modemsim/DataPeer.h"

namespace tools::tapservice {

struct Page {
  std::string pagerId;
  std::string text;
  bool operator==(const Page&) const = default;
};

struct TapServiceFaults {
  std::string password;                 // the log-on password; empty: any is accepted
  int loginNaks = 0;                    // log-ons answered NAK before one is accepted (-1: all)
  int blockNaks = 0;                    // blocks answered NAK (counted over the whole life)
  int dropAtBlock = 0;                  // hang up instead of answering this block (1 = the first)
  bool forceDisconnectAtBlock = false;  // answer every block ESC EOT CR
  bool silent = false;                  // answer nothing at all
  int ignoreWakeUps = 0;                // wake-ups of each call left unanswered
  bool sendGoAhead = true;
};

// The checksum characters of a block from STX to its terminator inclusive.
std::string TapChecksum(std::string_view block);

class TapService : public modemsim::DataPeer {
 public:
  explicit TapService(TapServiceFaults faults = {});

  void SetFaults(const TapServiceFaults& faults);
  std::vector<Page> Pages() const;
  int Calls() const;
  int Logons() const;  // log-on commands received
  int Blocks() const;  // blocks received
  int Logoffs() const;
  std::vector<std::string> LogonPasswords() const;

  void Connected() override;
  void Input(std::string_view bytes) override;
  std::string TakeOutput() override;
  bool HungUp() override;
  void Disconnected() override;

 private:
  void Line(const std::string& line);
  void Block(const std::string& block);

  mutable std::mutex m_lock;
  TapServiceFaults m_faults;
  std::string m_input;
  std::string m_output;
  std::string m_transaction;
  bool m_loggedOn = false;
  bool m_hungUp = false;
  int m_loginNaksGiven = 0;
  int m_blockNaksGiven = 0;
  int m_blocksThisCall = 0;
  int m_wakeUpsThisCall = 0;
  int m_calls = 0;
  int m_logons = 0;
  int m_blocks = 0;
  int m_logoffs = 0;
  std::vector<Page> m_pages;
  std::vector<std::string> m_passwords;
};

}  // namespace tools::tapservice
