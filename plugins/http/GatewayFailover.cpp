/*
 * Chooses between two gateways from failure times that all callers in the process share. A caller
 * asks Choose before an attempt and reports the outcome through Record; a success wipes the
 * gateway's earlier failure.
 */
#include "plugins/http/GatewayFailover.h"

#include "platform/sync/TickCount.h"

namespace plugins::http {

GatewayFailover& GatewayFailover::Process() {
  static GatewayFailover state;
  return state;
}

// The caller must hold m_lock. A replaced clock runs under that lock, so it must not call back
// into this object.
uint32_t GatewayFailover::NowLocked() const {
  return m_clock ? m_clock() : platform::sync::GetTickCount();
}

bool GatewayFailover::Usable(const FailureTime& time, uint32_t threshold) {
  if (!time.set) return true;
  // Earlier than the threshold: (threshold - time) mod 2^32 in [1, 2^31].
  const uint32_t difference = threshold - time.ticks;
  // At tick 400000 the threshold is 100000. A failure at 99999 gives 1 and is usable, one at
  // 100000 gives 0 and is avoided, and one at 350000 wraps to 4294717296, also avoided.
  return difference >= 1 && difference <= 0x80000000u;
}

Gateway GatewayFailover::Choose(Gateway previous) {
  std::lock_guard<std::mutex> hold(m_lock);
  const uint32_t threshold = NowLocked() - kAvoidMs;
  if (Usable(m_primary, threshold)) return Gateway::Primary;
  if (Usable(m_backup, threshold)) return Gateway::Backup;
  return previous == Gateway::Primary ? Gateway::Backup : Gateway::Primary;
}

void GatewayFailover::Record(Gateway gateway, bool failed) {
  std::lock_guard<std::mutex> hold(m_lock);
  FailureTime& time = gateway == Gateway::Primary ? m_primary : m_backup;
  time.set = failed;
  time.ticks = failed ? NowLocked() : 0;
}

bool GatewayFailover::IdentificationSent() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_identificationSent;
}

void GatewayFailover::MarkIdentificationSent() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_identificationSent = true;
}

void GatewayFailover::SetClock(std::function<uint32_t()> clock) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_clock = std::move(clock);
}

void GatewayFailover::Reset() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_primary = {};
  m_backup = {};
  m_identificationSent = false;
}

}  // namespace plugins::http
