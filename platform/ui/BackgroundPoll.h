#pragma once
// A window's periodic question to a server, asked off the window's thread: Start runs `work` on
// a thread of its own and hands the result to `show` on the window's thread, through its event
// loop, so a server that does not answer never stops the window. One call at a time: while one
// is in flight Start refuses another. When the poll ends first (its page closed), the result is
// dropped and `show` never runs; the work itself runs to its end, so it must own (or share)
// everything it touches, and `show` may capture only what is trivially destroyed (`this`).
// Work that throws delivers nothing (the poll is free again).
//
// The program waits at its end for works still running (each is bounded by its call time-outs).
//
// Threads: make, Start and destroy on the window's thread; `work` runs on another thread.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform::ui {

class BackgroundPoll {
 public:
  BackgroundPoll();
  ~BackgroundPoll();
  BackgroundPoll(const BackgroundPoll&) = delete;
  BackgroundPoll& operator=(const BackgroundPoll&) = delete;

  // False (nothing started) while a call is in flight.
  template <class Result>
  bool Start(std::function<Result()> work, std::function<void(const Result&)> show) {
    if (m_inFlight) return false;
    m_inFlight = true;
    Launch([work = std::move(work), show = std::move(show)]() -> std::function<void()> {
      std::optional<Result> result;
      try {
        result.emplace(work());
      } catch (...) {
        return nullptr;
      }
      return [show, result = std::move(*result)] { show(result); };
    });
    return true;
  }

  bool InFlight() const { return m_inFlight; }
  // The works of every poll still running (answered or dropped once it falls to 0).
  static int Running();
  // Waits until no work runs (each is bounded by its calls' time-outs). A program calls it
  // before main returns, while every static object a work may use still stands.
  static void WaitForAll();

  struct Shared;

 private:
  // Runs `work` on a new thread; its answer (null: nothing) runs on the window's thread.
  void Launch(std::function<std::function<void()>()> work);
  void Deliver();

  std::shared_ptr<Shared> m_shared;
  struct Notifier;
  std::unique_ptr<Notifier> m_notifier;
  bool m_inFlight = false;
};

}  // namespace platform::ui
