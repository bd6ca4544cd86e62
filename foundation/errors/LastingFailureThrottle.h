#pragma once
// The repeat counter of operations run again and again whose failures may last: a device that
// is not there, a database that is away. A failure is written when it begins, as the event-log
// ladder writes it, with a line naming what failed ("On: handset 1 (GSM Modem), port
// /dev/ttyUSB0"); while it lasts it is counted and not written again; the first run of the same
// function that completes after it writes once, as information, that it works again, after how
// many failed runs and how long. Failures of one function that differ from those written since
// its last completed run are written too, under the rule of RepeatedErrorThrottle: 10 in a row
// (of all the functions that share the counter), then one "Too many repeated errors" warning
// and silence until a run completes, which then writes the "re-enabled" warning too. At most 16
// differing failures of one function are written while they last.
//
// Two failures are the same when their event-log texts are, and any two database failures
// (CDatabase_com_error) are: a database that goes away fails with one driver text after
// another. Functions that share a counter (a device's reset and identify) are followed apart,
// so that one that completes never ends, nor says again, the failure of another.
//
// Touched by one thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

class LastingFailureThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Subject = std::function<std::string()>;

  // Runs the operation once under `function`; true when `body` completed. `subject` names what
  // the operation worked on when it failed (asked inside the failure's catch block, when the
  // first failure of a lasting condition is written; null or empty names nothing). A body may
  // answer false for a run that completed without doing the operation's work (a disabled
  // slot's pass): such a run ends nothing. Nothing thrown leaves.
  template <class Body>
  bool Run(const std::string& function, const Subject& subject, Body&& body) {
    bool worked = true;
    try {
      if constexpr (std::is_void_v<decltype(std::forward<Body>(body)())>) {
        std::forward<Body>(body)();
      } else {
        worked = std::forward<Body>(body)();
      }
    } catch (...) {
      Failed(function, subject);
      return false;
    }
    if (worked) Succeeded(function);
    return true;
  }

 private:
  struct Lasting {
    std::set<std::string> failures;  // seen since the last completed run
    bool written = false;            // one of them was written
    std::string subject;             // what the first one written named
    std::string what;                // and its description
    uint64_t failedRuns = 0;
    Clock::time_point since;  // the first failed run
  };
  // Inside the catch block of the failure.
  void Failed(const std::string& function, const Subject& subject);
  void Succeeded(const std::string& function);

  std::map<std::string, Lasting> m_lasting;  // by function
  int m_reports = 0;                         // differing failures written in a row
};

// "45 s", "3 min 5 s", "2 h 10 min".
std::string DurationText(std::chrono::seconds duration);
