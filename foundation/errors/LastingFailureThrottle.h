#pragma once
// The repeat counter of operations run again and again whose failures may last: a device that
// is not there, a database that is away. A failure is written when it begins, as the event-log
// ladder writes it, with a line naming what failed ("On: handset 1 (GSM Modem), port
// /dev/ttyUSB0"); while it lasts it is counted and not written again; the first run of the same
// function that completes after it writes once, as information, that it works again, after how
// many failed runs and how long. Failures of one function that differ from those written since
// its last completed run are written too, under the rule of RepeatedErrorThrottle: 10 in a row
// (of all the functions that share the counter), then one "Too many repeated errors" warning
// and silence until a run completes, which then writes the "re-enabled" warning too. Each
// function's failures are one LastingCondition: a failure is written once while they last,
// however they alternate, and at most LastingCondition::kMaxTexts differing ones.
//
// Two failures are the same when their event-log texts are, and any two database failures
// (CDatabase_com_error) are: a database that goes away fails with one driver text after
// another. Functions that share a counter (a device's reset and identify) are followed apart,
// so that one that completes never ends, nor says again, the failure of another.
//
// Touched by one thread at a time.

#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/errors/LastingCondition.h"

class LastingFailureThrottle {
 public:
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
    LastingCondition failures;  // the failed runs since the last completed one
    bool written = false;       // one of them was written
    std::string subject;        // what the first one written named
    std::string what;           // and its description
  };
  // Inside the catch block of the failure.
  void Failed(const std::string& function, const Subject& subject);
  void Succeeded(const std::string& function);

  std::map<std::string, Lasting> m_lasting;  // by function
  int m_reports = 0;                         // differing failures written in a row
};
