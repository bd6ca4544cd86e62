/*
 * Carries the data of a modem call over a shared port and notices when the carrier is lost. Read
 * serves the bytes handed over at construction before those of the port, and passes both through
 * Watch, which looks for the modem's message or a disconnected device. Port calls other than
 * CancelRead hold the port's io lock and test m_closed under it. m_pending and m_tail have no lock
 * here, so Read and PurgeInput must not overlap.
 */
#include "platform/telephony/DataChannel.h"

#include <algorithm>
#include <cstring>

namespace platform::telephony {
namespace {

constexpr const char* kNoCarrier = "NO CARRIER\r";
// Must hold at least 10 characters, one less than the 11 of the message, so that a message split
// between two reads is still found.
constexpr size_t kTailSize = 16;

}  // namespace

DataChannel::DataChannel(std::shared_ptr<ModemPort> port, std::string pending)
    : m_port(std::move(port)), m_pending(std::move(pending)) {}

DWORD DataChannel::Read(char* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
  if (!m_pending.empty()) {
    // May be less than count: with 10 bytes pending and a count of 4, three reads give 4, 4 and 2.
    got = static_cast<uint32_t>(std::min<size_t>(count, m_pending.size()));
    std::memcpy(buffer, m_pending.data(), got);
    m_pending.erase(0, got);
    Watch(buffer, got, ERROR_SUCCESS);
    return ERROR_SUCCESS;
  }
  DWORD error = ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(m_port->io);
    // Tested again because Close may have run while this call waited for the lock.
    if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
    error = m_port->port.Read(buffer, count, got);
  }
  Watch(buffer, got, error);
  // A read ended by Close reports the closed channel, but bytes that did arrive are still
  // delivered.
  return m_closed && got == 0 ? ERROR_DEVICE_NOT_CONNECTED : error;
}

DWORD DataChannel::Write(const char* buffer, uint32_t count, uint32_t& written) {
  written = 0;
  std::lock_guard<std::mutex> lock(m_port->io);
  if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
  return m_port->port.Write(buffer, count, written);
}

DWORD DataChannel::PurgeInput() {
  // The port's own purge cannot reach these bytes.
  m_pending.clear();
  std::lock_guard<std::mutex> lock(m_port->io);
  if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
  return m_port->port.PurgeInput();
}

DWORD DataChannel::SetTimeouts(const serial::Timeouts& timeouts) {
  std::lock_guard<std::mutex> lock(m_port->io);
  if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
  return m_port->port.SetTimeouts(timeouts);
}

DWORD DataChannel::GetLineSettings(serial::LineSettings& settings) {
  std::lock_guard<std::mutex> lock(m_port->io);
  if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
  return m_port->port.GetLineSettings(settings);
}

DWORD DataChannel::SetLineSettings(const serial::LineSettings& settings) {
  std::lock_guard<std::mutex> lock(m_port->io);
  if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
  return m_port->port.SetLineSettings(settings);
}

DWORD DataChannel::ClearError(uint32_t& errors, serial::CommStatus& status) {
  errors = 0;
  status = {};
  std::lock_guard<std::mutex> lock(m_port->io);
  if (m_closed) return ERROR_DEVICE_NOT_CONNECTED;
  return m_port->port.ClearError(errors, status);
}

// Takes no io lock: a Read holds it while inside the port, so waiting for it would defeat the
// cancel.
void DataChannel::CancelRead() { m_port->port.CancelRead(); }

void DataChannel::Close() {
  // Set before the cancel, so that the read it wakes already sees the channel closed.
  m_closed = true;
  m_port->port.CancelRead();
}

void DataChannel::SetCarrierLostHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(m_handlerLock);
  m_carrierLost = std::move(handler);
}

void DataChannel::Watch(const char* data, uint32_t got, DWORD error) {
  m_tail.append(data, got);
  bool lost = error == ERROR_DEVICE_NOT_CONNECTED || m_tail.find(kNoCarrier) != std::string::npos;
  // Trimmed only after the search, so a message early in a long read is not lost.
  if (m_tail.size() > kTailSize) m_tail.erase(0, m_tail.size() - kTailSize);
  if (!lost || m_closed) return;
  // Called under the lock, so that a handler that was cleared is never called afterwards.
  std::lock_guard<std::mutex> lock(m_handlerLock);
  if (m_carrierReported) return;
  // Set even without a handler, so one installed later is not told of this loss. The handler must
  // not call SetCarrierLostHandler, which would wait for the lock held here.
  m_carrierReported = true;
  if (m_carrierLost) m_carrierLost();
}

}  // namespace platform::telephony
