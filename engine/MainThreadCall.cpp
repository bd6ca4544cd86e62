/*
 * Hands work to the owner thread's message loop and blocks the calling thread until it has run,
 * the time is up, the object closes or the caller's own test says to give up. The two threads meet
 * in a PendingCall that both hold by shared_ptr, so whichever lets go last frees it. The open flag
 * is shared the same way, so a posted message can check it without touching the MainThreadCall.
 */
#include "engine/MainThreadCall.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/msgloop/MessageLoop.h"

namespace {
// How often a waiting caller asks `abandon`.
constexpr auto kAbandonCheck = std::chrono::milliseconds(50);

struct PendingCall {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
};
}  // namespace

MainThreadCall::MainThreadCall()
    : m_loop(platform::msgloop::MessageLoop::ForCurrentThread()),
      m_owner(std::this_thread::get_id()),
      m_open(std::make_shared<std::atomic<bool>>(true)) {}

MainThreadCall::~MainThreadCall() { Close(); }

void MainThreadCall::Close() { m_open->store(false); }

bool MainThreadCall::Run(const std::function<void()>& work, uint32_t timeoutMs,
                         const std::function<bool()>& abandon) {
  if (std::this_thread::get_id() == m_owner) {
    if (!m_open->load()) return false;
    work();
    return true;
  }
  auto call = std::make_shared<PendingCall>();
  const std::shared_ptr<std::atomic<bool>> open = m_open;
  // The work is copied into the message: the caller may give up and return before it runs.
  const bool posted = m_loop->Post([call, open, work] {
    if (!open->load()) return;
    std::exception_ptr failure;
    // An exception must not escape into the message loop; it is kept for the waiting caller.
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(call->lock);
    call->failure = failure;
    call->done = true;
    call->finished.notify_all();
  });
  if (!posted) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> hold(call->lock);
  while (!call->done) {
    const auto now = std::chrono::steady_clock::now();
    // With a timeout of 0 this gives up on the first pass unless the work is already done.
    if (now >= end || !open->load()) return false;
    if (abandon) {
      // Unlocked so that the main thread can record its result while abandon runs; done is
      // therefore looked at again before giving up.
      hold.unlock();
      const bool giveUp = abandon();
      hold.lock();
      if (giveUp && !call->done) return false;
    }
    call->finished.wait_until(hold, std::min(end, now + kAbandonCheck));
  }
  if (call->failure) std::rethrow_exception(call->failure);
  return true;
}
