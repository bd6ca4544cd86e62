#pragma once
// A thread with a GLib main loop of its own, for servers in tests: objects exported from
// inside Run() receive their calls on this thread.

#include <functional>
#include <memory>

namespace tools::testbus {

class LoopThread {
 public:
  LoopThread();   // starts the thread and its loop
  ~LoopThread();  // quits the loop and joins
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs work on the loop's thread (with its context as thread default) and waits for it.
  void Run(const std::function<void()>& work);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tools::testbus
