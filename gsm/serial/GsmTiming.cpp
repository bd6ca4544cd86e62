/*
 * Keeps the process-wide timing behind a lock and hands out copies. The environment is consulted
 * once, at the first read, and not at all if a setting was stored before.
 */
#include "gsm/serial/GsmTiming.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace gsm::serial {
namespace {

std::mutex g_lock;
std::optional<GsmTiming> g_timing;

GsmTiming FromEnvironment() {
  GsmTiming timing;
  const char* scale = std::getenv("VELUMO_GSM_TIMING_SCALE");
  if (scale == nullptr) return timing;
  char* end = nullptr;
  double factor = std::strtod(scale, &end);
  // Trailing text as in "0.5x" is refused, and the negated range test also catches NaN; the
  // defaults then apply.
  if (end == scale || *end != '\0' || !(factor > 0.0 && factor <= 1.0)) return timing;
  return timing.Scaled(factor);
}

uint32_t Scale(uint32_t value, double factor) {
  double scaled = value * factor;
  // The cast truncates, so 1000 at a factor of 0.0005 would become 0 without this floor.
  return scaled < 1.0 ? 1u : static_cast<uint32_t>(scaled);
}

}  // namespace

GsmTiming GsmTiming::Scaled(double factor) const {
  GsmTiming t = *this;
  for (uint32_t* value :
       {&t.reopenPause, &t.echoWait, &t.commandWait, &t.identifyWait, &t.hardResetOffPause,
        &t.hardResetOnPause, &t.pinPause, &t.promptWait, &t.sendResultWait}) {
    *value = Scale(*value, factor);
  }
  return t;
}

GsmTiming CurrentGsmTiming() {
  std::lock_guard lock(g_lock);
  if (!g_timing) g_timing = FromEnvironment();
  return *g_timing;
}

void SetGsmTiming(const GsmTiming& timing) {
  std::lock_guard lock(g_lock);
  g_timing = timing;
}

}  // namespace gsm::serial
