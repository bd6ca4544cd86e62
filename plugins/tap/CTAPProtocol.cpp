/*
 * Sends TAP commands over the port and lets the replies decide whether to go on, send again or
 * fail. Login comes first, then WaitForReady; SendMessage sends each block only after the one
 * before was accepted, and Logout does not wait for a reply. CommandResponse repeats a command
 * that gets no expected reply, and ExecuteCommand, built on it, repeats one that was refused.
 * Received text gathers in m_buffer, which all the waits share.
 */
#include "plugins/tap/CTAPProtocol.h"

#include "foundation/errors/CGeneralException.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "platform/sync/TickCount.h"

namespace plugins::tap {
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
constexpr size_t kBlockText = 250;

const std::string kIdRequest = "ID=";
const std::string kAccepted = {ACK, CR};
const std::string kRejected = {NAK, CR};
const std::string kForceDisconnect = {ESC, EOT, CR};
const std::string kGoAhead = {ESC, '[', 'p', CR};

// CR and LF must become blanks first, or the loop would drop them and join the words around them.
// The unsigned comparison keeps bytes from 0x80 up, which are negative where char is signed.
std::string WithoutControls(const std::string& text) {
  std::string out;
  for (char c : ReplaceCRLF(text, ' ')) {
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

}  // namespace

CTAPProtocol::CTAPProtocol() = default;

// Writes the low 12 bits of the sum as three nibbles, highest first, each added to 0x30, so the
// characters run from '0' to '?'. A sum of 410 is 0x19A and gives "19:".
std::string CTAPProtocol::Checksum(const std::string& block) {
  int32_t sum = 0;
  for (char c : block) sum += static_cast<signed char>(c);
  return {static_cast<char>(0x30 + ((sum >> 8) & 0xF)),
          static_cast<char>(0x30 + ((sum >> 4) & 0xF)), static_cast<char>(0x30 + (sum & 0xF))};
}

// The 250 characters exclude the framing. Pager 5678 with 300 x's makes 4 + 1 + 300 + 1 = 306: a
// block of 250 ending in US, then one of 56 ending in ETX. An empty ID and text still leave two
// CRs, so there is at least one block.
std::vector<std::string> CTAPProtocol::BuildBlocks(const std::string& pagerId,
                                                   const std::string& text) {
  const std::string transaction = DigitsOnly(pagerId) + CR + WithoutControls(text) + CR;
  std::vector<std::string> blocks;
  for (size_t at = 0; at < transaction.size(); at += kBlockText) {
    const std::string piece = transaction.substr(at, kBlockText);
    const bool last = at + kBlockText >= transaction.size();
    const char terminator = last                                               ? ETX
                            : piece.size() == kBlockText && piece.back() == CR ? ETB
                                                                               : US;
    std::string block = STX + piece + terminator;
    blocks.push_back(block + Checksum(block) + CR);
  }
  return blocks;
}

// Searches in the order of `expected`, not of arrival: an earlier entry wins even if a later one
// came first. Text after the match stays in m_buffer for the next wait.
int CTAPProtocol::WaitForResponse(const std::vector<std::string>& expected, uint32_t timeout,
                                  std::string& reply) {
  const uint32_t start = platform::sync::GetTickCount();
  for (;;) {
    for (size_t i = 0; i < expected.size(); ++i) {
      if (const size_t at = m_buffer.find(expected[i]); at != std::string::npos) {
        reply = m_buffer.substr(0, at + expected[i].size());
        m_buffer.erase(0, at + expected[i].size());
        return static_cast<int>(i);
      }
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
    // 32.
    if (platform::sync::GetTickCount() - start > timeout) {
      reply.swap(m_buffer);
      m_buffer.clear();
      return -1;
    }
    std::string piece;
    m_port.Read(piece);
    m_buffer += piece;
  }
}

int CTAPProtocol::CommandResponse(const std::string& command,
                                  const std::vector<std::string>& expected, uint32_t timeout,
                                  int retries, std::string& reply, const std::string& function) {
  for (int attempt = 1;; ++attempt) {
    // A late reply to an earlier send must not be taken for this one.
    m_buffer.clear();
    m_port.Purge();
    m_port.Write(command);
    const int index = WaitForResponse(expected, timeout, reply);
    if (index >= 0) return index;
    if (attempt == retries + 1) {
      throw CProtocolException(
          function + "(CommandResponse) - Invalid response (" + m_port.Mask(reply) + ")", E_FAIL,
          -1);
    }
  }
}

// The two retry counts multiply: with `retries` 3, each of four rounds may send up to four times
// before a refusal arrives, 16 sends at most. Silence ends in CommandResponse's exception without
// another round, and a forced disconnect throws at once. A refusal is logged if another round
// follows, and thrown if it was the last.
TapReply CTAPProtocol::ExecuteCommand(const std::string& command, int retries,
                                      const std::string& function) {
  // In TapReply's order.
  const std::vector<std::string> expected = {kIdRequest, kAccepted, kRejected, kForceDisconnect};
  for (int attempt = 1;; ++attempt) {
    std::string reply;
    const auto index = static_cast<TapReply>(
        CommandResponse(command, expected, m_timing.replyWait, retries, reply, function));
    if (index == TapReply::kAccepted) return index;
    if (index == TapReply::kForceDisconnect) {
      throw CProtocolException(function + "(ExecuteCommand) - Force disconnect by remote host",
                               E_FAIL, -1);
    }
    const std::string text =
        function + "(ExecuteCommand) - " +
        (index == TapReply::kIdRequest ? "'ID=' received" : "Login requested again") +
        " (Reply:" + m_port.Mask(reply) + ")";
    if (attempt == retries + 1) throw CProtocolException(text, E_FAIL, -1);
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE, text, GetEventSourceName());
  }
}

void CTAPProtocol::Login(const std::string& password) {
  std::string reply;
  CommandResponse(std::string(1, CR), {kIdRequest}, m_timing.wakeUpWait, 3, reply,
                  "CTAPProtocol::Login");
  // Must come before the log-on is written, as that command holds the password and the port masks
  // it in the trace.
  m_port.SetSecret(password);
  ExecuteCommand(ESC + std::string("PG1") + password + CR, 3, "CTAPProtocol::Login");
}

void CTAPProtocol::WaitForReady() {
  std::string reply;
  // Not through CommandResponse, which would clear the buffer: the go-ahead may have arrived right
  // behind the ACK CR of the log-on and already be in m_buffer.
  if (WaitForResponse({kGoAhead}, m_timing.goAheadWait, reply) < 0) {
    WriteEventLogEntry(EVENTLOG_ERROR_TYPE,
                       "CTAPProtocol::WaitForReady - Ready signal not recieved",
                       GetEventSourceName());
  }
}

void CTAPProtocol::SendMessage(const std::string& pagerId, const std::string& text) {
  for (const std::string& block : BuildBlocks(pagerId, text)) {
    ExecuteCommand(block, 3, "CTAPProtocol::SendMessage");
  }
}

void CTAPProtocol::Logout() { m_port.Write(std::string{EOT, CR}); }

}  // namespace plugins::tap
