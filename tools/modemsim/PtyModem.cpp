/*
 * Runs a Modem behind a pseudo-terminal. One thread polls the terminal's master side and an
 * eventfd: bytes read there are fed to the modem, and the modem's output is gathered in a local
 * buffer and written back. Callers that change something do so under one mutex and then wake the
 * thread through the eventfd; Flush and Unplug also wait on a condition variable until the thread
 * has acted. While that thread runs, it alone closes the terminal's descriptors.
 */
#include "tools/modemsim/PtyModem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tools::modemsim {

struct PtyModem::Impl {
  explicit Impl(ModemConfig config) : modem(std::move(config)) {}

  void Wake() { (void)eventfd_write(wakeFd, 1); }

  // Milliseconds since the simulator started: the modem's time.
  uint64_t Now() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  }

  void Run() {
    std::string pending;
    for (;;) {
      bool stalledNow;
      int wait = -1;  // until a held answer is due
      {
        std::unique_lock lock(mutex);
        if (stop) break;
        modem.SetTime(Now());
        // The thread itself closes the terminal, so no descriptor vanishes under its own poll,
        // read or write. Output not yet written is dropped, and the notification ends waits in
        // Flush as well as in Unplug.
        if (unplugRequested && master >= 0) {
          ::close(master);
          ::close(slave);
          master = slave = -1;
          pending.clear();
          changed.notify_all();
        }
        pending += modem.TakeOutput();
        // Requests counted up to here have their output in pending, as both are read under one
        // lock; a later request waits for another round. If flushRequests is 3 and pending holds
        // bytes, taken becomes 3 and written follows once the buffer is empty.
        taken = flushRequests;
        if (pending.empty() && written != taken) {
          written = taken;
          changed.notify_all();
        }
        stalledNow = stalled;
        // A held answer limits the sleep: due at 1300 with now at 1000 gives a 300 ms timeout, and
        // one already due gives 0.
        if (auto due = modem.NextOutputDue()) {
          uint64_t now = Now();
          wait = *due > now ? static_cast<int>(*due - now) : 0;
        }
      }
      // poll skips a negative descriptor, so after an unplug the loop still reacts to wake-ups and
      // to stop.
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {master, 0, 0}};
      if (master >= 0) {
        // POLLOUT is asked for just while there is something to write; a terminal with room would
        // otherwise make poll return at once, round after round.
        fds[1].events =
            static_cast<short>((stalledNow ? 0 : POLLIN) | (pending.empty() ? 0 : POLLOUT));
      }
      if (::poll(fds, 2, wait) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        eventfd_t value;
        (void)eventfd_read(wakeFd, &value);
      }
      if (master < 0) continue;
      if (fds[1].revents & POLLOUT) {
        ssize_t n = ::write(master, pending.data(), pending.size());
        // The terminal may take just part of the bytes; the rest stays for the next round.
        if (n > 0) pending.erase(0, static_cast<size_t>(n));
        if (pending.empty()) {
          std::lock_guard lock(mutex);
          if (written != taken) {
            written = taken;
            changed.notify_all();
          }
        }
      }
      if (fds[1].revents & POLLIN) {
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard lock(mutex);
          modem.SetTime(Now());
          modem.Input(std::string_view(buffer, static_cast<size_t>(n)));
        }
      }
    }
  }

  Modem modem;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool stalled = false;
  bool unplugRequested = false;
  // Flush: requests made, the last request whose output was taken, and written out.
  uint64_t flushRequests = 0;
  uint64_t taken = 0;
  uint64_t written = 0;
  int master = -1;
  int slave = -1;
  int wakeFd = -1;
  std::string path;
  std::thread thread;
};

PtyModem::PtyModem(ModemConfig config) : m_impl(std::make_unique<Impl>(std::move(config))) {
  termios raw{};
  cfmakeraw(&raw);
  char name[256] = {};
  // The simulator keeps the device side open itself, so that the terminal stays usable while
  // no port has it open; raw from the start, so that nothing is echoed back by the terminal.
  if (::openpty(&m_impl->master, &m_impl->slave, name, &raw, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(m_impl->master, F_SETFL, ::fcntl(m_impl->master, F_GETFL) | O_NONBLOCK);
  ::fcntl(m_impl->master, F_SETFD, FD_CLOEXEC);
  ::fcntl(m_impl->slave, F_SETFD, FD_CLOEXEC);
  m_impl->path = name;
  m_impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because Run uses the descriptors at once.
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
}

PtyModem::~PtyModem() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stop = true;
  }
  m_impl->Wake();
  m_impl->thread.join();
  if (m_impl->master >= 0) ::close(m_impl->master);
  if (m_impl->slave >= 0) ::close(m_impl->slave);
  ::close(m_impl->wakeFd);
}

const std::string& PtyModem::DevicePath() const { return m_impl->path; }

void PtyModem::With(const std::function<void(Modem&)>& f) {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->modem.SetTime(m_impl->Now());
    f(m_impl->modem);
  }
  m_impl->Wake();
}

void PtyModem::Flush() {
  std::unique_lock lock(m_impl->mutex);
  uint64_t request = ++m_impl->flushRequests;
  m_impl->Wake();
  // An unplug ends the wait too, since the dropped output can no longer be written.
  m_impl->changed.wait(lock, [&] { return m_impl->written >= request || m_impl->master < 0; });
}

std::vector<Submission> PtyModem::Submissions() {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->modem.Submissions();
}

std::string PtyModem::Transcript() {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->modem.Transcript();
}

std::vector<std::string> PtyModem::CommandLines() {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->modem.CommandLines();
}

void PtyModem::SetStalled(bool stalled) {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stalled = stalled;
  }
  m_impl->Wake();
}

void PtyModem::Unplug() {
  std::unique_lock lock(m_impl->mutex);
  m_impl->unplugRequested = true;
  m_impl->Wake();
  m_impl->changed.wait(lock, [&] { return m_impl->master < 0; });
}

}  // namespace tools::modemsim
