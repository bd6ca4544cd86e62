/*
 * Plays the service side of a paging call: it takes the caller's bytes, answers logons, message
 * blocks and the logoff, and keeps the pages it accepts. Connected starts a call, Input cuts the
 * stream into lines and blocks, and the answers gather in m_output until TakeOutput fetches them.
 * The faults make it refuse, ignore or drop on purpose. Input holds m_lock while it calls Line and
 * Block, so those must not take it again.
 */
#include "tools/tapservice/TapService.h"

namespace tools::tapservice {
namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ACK = 0x06;
constexpr char CR = 0x0D;
constexpr char NAK = 0x15;
constexpr char ETB = 0x17;
constexpr char ESC = 0x1B;
constexpr char US = 0x1F;

const std::string kAck = {ACK, CR};
const std::string kNak = {NAK, CR};
const std::string kForceDisconnect = {ESC, EOT, CR};
const std::string kGoAhead = {ESC, '[', 'p', CR};

bool IsTerminator(char c) { return c == ETX || c == ETB || c == US; }

}  // namespace

// Adds up the bytes and writes the low 12 bits as three characters, four bits each, counted from
// 0x30. STX, 'A', ETX add up to 2 + 65 + 3 = 70 = 0x46, which gives "046"; four bits of value 15
// give '?'.
std::string TapChecksum(std::string_view block) {
  int32_t sum = 0;
  for (char c : block) sum += static_cast<signed char>(c);
  return {static_cast<char>(0x30 + ((sum >> 8) & 0xF)),
          static_cast<char>(0x30 + ((sum >> 4) & 0xF)), static_cast<char>(0x30 + (sum & 0xF))};
}

TapService::TapService(TapServiceFaults faults) : m_faults(std::move(faults)) {}

void TapService::SetFaults(const TapServiceFaults& faults) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_faults = faults;
}

std::vector<Page> TapService::Pages() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pages;
}
int TapService::Calls() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}
int TapService::Logons() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_logons;
}
int TapService::Blocks() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_blocks;
}
int TapService::Logoffs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_logoffs;
}
std::vector<std::string> TapService::LogonPasswords() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_passwords;
}

void TapService::Connected() {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_calls;
  // Clears what belongs to one call. Pages, totals and the counts of NAKs already given carry
  // over, so a fault set to refuse twice doesn't start again on the next call.
  m_input.clear();
  m_output.clear();
  m_transaction.clear();
  m_loggedOn = false;
  m_hungUp = false;
  m_blocksThisCall = 0;
  m_wakeUpsThisCall = 0;
}

void TapService::Disconnected() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_loggedOn = false;
}

std::string TapService::TakeOutput() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::string out;
  out.swap(m_output);
  return out;
}

bool TapService::HungUp() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_hungUp;
}

void TapService::Input(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_hungUp) return;
  m_input.append(bytes);
  for (;;) {
    if (m_hungUp) return;
    const size_t stx = m_input.find(STX);
    const size_t cr = m_input.find(CR);
    // A block's text may hold CRs, so a block is recognized by an STX that comes before the first
    // CR.
    if (stx != std::string::npos && (cr == std::string::npos || stx < cr)) {
      // A block ends with the CR after its terminator and three checksum characters.
      size_t end = stx + 1;
      while (end < m_input.size() && !IsTerminator(m_input[end])) ++end;
      // The checksum is at end + 1 to end + 3 and the CR at end + 4. For STX, 'A', ETX, "046", CR,
      // end is 2 and 7 bytes are needed.
      if (end + 4 >= m_input.size()) return;  // not all there yet
      std::string block = m_input.substr(stx, end + 5 - stx);
      m_input.erase(0, end + 5);
      Block(block);
      continue;
    }
    if (cr == std::string::npos) return;
    std::string line = m_input.substr(0, cr);
    m_input.erase(0, cr + 1);
    Line(line);
  }
}

void TapService::Line(const std::string& line) {
  if (m_faults.silent) return;
  if (line.size() >= 4 && line[0] == ESC && line.compare(1, 3, "PG1") == 0) {
    ++m_logons;
    const std::string password = line.substr(4);
    m_passwords.push_back(password);
    // A negative loginNaks refuses every logon; otherwise that many are refused first, and after
    // them a password that differs from a configured one still is.
    const bool refused = m_faults.loginNaks < 0 || m_loginNaksGiven < m_faults.loginNaks ||
                         (!m_faults.password.empty() && password != m_faults.password);
    if (refused) {
      ++m_loginNaksGiven;
      m_output += kNak;
      return;
    }
    m_loggedOn = true;
    m_output += kAck;
    if (m_faults.sendGoAhead) m_output += kGoAhead;
    return;
  }
  if (line == std::string(1, EOT)) {
    ++m_logoffs;
    m_output += kForceDisconnect;
    m_hungUp = true;
    return;
  }
  // With ignoreWakeUps at 2, the third such line of a call gets the first "ID=".
  if (!m_loggedOn && line.find(ESC) == std::string::npos &&
      ++m_wakeUpsThisCall > m_faults.ignoreWakeUps) {
    m_output += "ID=";
  }
}

void TapService::Block(const std::string& block) {
  ++m_blocks;
  ++m_blocksThisCall;
  // Counted from 1 within the call and tested before silent, so a silent service can still drop
  // the call.
  if (m_faults.dropAtBlock > 0 && m_blocksThisCall == m_faults.dropAtBlock) {
    m_hungUp = true;
    return;
  }
  if (m_faults.silent) return;
  if (m_faults.forceDisconnectAtBlock) {
    m_output += kForceDisconnect;
    return;
  }
  const size_t terminator = block.size() - 5;
  const bool good = m_loggedOn && block.back() == CR &&
                    TapChecksum(std::string_view(block).substr(0, terminator + 1)) ==
                        block.substr(terminator + 1, 3);
  // A bad block is refused without using up blockNaks, which counts refusals of blocks that would
  // pass.
  if (!good || m_blockNaksGiven < m_faults.blockNaks) {
    if (good) ++m_blockNaksGiven;
    m_output += kNak;
    return;
  }
  // STX and terminator are left out. After ETB or US the transaction goes on in the next block;
  // ETX completes it.
  m_transaction += block.substr(1, terminator - 1);
  if (block[terminator] == ETX) {
    const size_t cr = m_transaction.find(CR);
    Page page;
    // "123", CR, "HELLO", CR becomes pager 123 with the text HELLO. Without a CR the whole
    // transaction is the id and the text stays empty.
    page.pagerId = m_transaction.substr(0, cr);
    if (cr != std::string::npos) {
      page.text = m_transaction.substr(cr + 1);
      if (!page.text.empty() && page.text.back() == CR) page.text.pop_back();
    }
    m_pages.push_back(page);
    m_transaction.clear();
  }
  m_output += kAck;
}

}  // namespace tools::tapservice
