/*
 * Holds the process-wide waits behind one mutex: a value set by SetTapTiming wins, otherwise each
 * call reads the environment again and scales the defaults.
 */
#include "plugins/tap/TapTiming.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace plugins::tap {
namespace {

std::mutex g_lock;
std::optional<TapTiming> g_timing;

uint32_t Scale(uint32_t value, double factor) {
  const auto scaled = static_cast<uint32_t>(value * factor);
  // The cast truncates, so 2000 ms at a factor of 0.0001 would become 0; it is raised to 1.
  return scaled == 0 ? 1 : scaled;
}

}  // namespace

TapTiming TapTiming::Scaled(double factor) const {
  TapTiming t = *this;
  for (uint32_t* v :
       {&t.lineOpenPause, &t.makeCallReplyWait, &t.connectWait, &t.dropReplyWait, &t.hangUpWait,
        &t.threadStopWait, &t.wakeUpWait, &t.replyWait, &t.goAheadWait}) {
    *v = Scale(*v, factor);
  }
  return t;
}

TapTiming CurrentTapTiming() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_timing) return *g_timing;
  TapTiming timing;
  if (const char* scale = std::getenv("VELUMO_TAP_TIMING_SCALE")) {
    const double factor = std::atof(scale);
    // atof gives 0 for text that is no number, so such a value leaves the defaults in force.
    if (factor > 0 && factor < 1) return timing.Scaled(factor);
  }
  return timing;
}

void SetTapTiming(const TapTiming& timing) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_timing = timing;
}

}  // namespace plugins::tap
