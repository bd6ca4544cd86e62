/*
 * Polls until the work is done or its progress measure stalls.
 */
#include "tools/testbus/ProgressWait.h"

#include <chrono>

namespace tools::testbus {

bool WaitOnProgress(const std::function<bool()>& done, const std::function<int64_t()>& progress,
                    int stallMs, const std::function<void()>& pause) {
  int64_t seen = progress();
  auto lastProgress = std::chrono::steady_clock::now();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    // A fall counts as movement too: with stallMs 1000, a change seen at 900 ms extends the wait
    // past 1900 ms.
    if (const int64_t measure = progress(); measure != seen) {
      seen = measure;
      lastProgress = now;
    } else if (now - lastProgress > std::chrono::milliseconds(stallMs)) {
      return false;
    }
    pause();
  }
  return true;
}

}  // namespace tools::testbus
