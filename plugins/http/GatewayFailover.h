#pragma once
// What every gateway client of the process shares: when the primary and the backup gateway
// last failed, and whether the client identification has reached the primary gateway. A
// gateway that failed is avoided for 300000 ms by every slot; the identification goes out
// until the first send that carried it succeeds. All of it under one lock.
//
// Times are 32-bit millisecond ticks compared modulo 2^32; the tick source can be replaced
// (tests), and Reset forgets everything (tests).

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace plugins::http {

enum class Gateway { Primary, Backup };

class GatewayFailover {
 public:
  static constexpr uint32_t kAvoidMs = 300000;

  static GatewayFailover& Process();

  // The gateway for an attempt: the primary unless it failed within kAvoidMs; else the backup
  // unless it failed within kAvoidMs; else the other one than `previous` (for the first
  // attempt pass Primary, so that the backup goes first when both failed lately).
  Gateway Choose(Gateway previous);
  // An attempt on `gateway` ended: failed (gateway, internal or connection error) or not.
  void Record(Gateway gateway, bool failed);

  bool IdentificationSent();
  void MarkIdentificationSent();

  // Tests: a tick source in place of the system's, or the system's again with an empty one.
  void SetClock(std::function<uint32_t()> clock);
  void Reset();

 private:
  struct FailureTime {
    bool set = false;
    uint32_t ticks = 0;
  };
  uint32_t NowLocked() const;
  // Null, or more than kAvoidMs ago.
  static bool Usable(const FailureTime& time, uint32_t threshold);

  std::mutex m_lock;
  std::function<uint32_t()> m_clock;
  FailureTime m_primary;
  FailureTime m_backup;
  bool m_identificationSent = false;
};

}  // namespace plugins::http
