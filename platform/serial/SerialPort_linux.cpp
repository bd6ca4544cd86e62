/*
 * Drives a serial device through termios, poll and an eventfd, and answers in Win32 codes. Open
 * claims the terminal, makes it raw and only then stores its descriptor; the calls that touch the
 * device refuse to work while that descriptor is negative. Line settings pass through TermFields,
 * a common form in which the request can be compared with what the terminal reports back. The
 * descriptor never blocks, so Read, ReadAvailable and Write do their waiting in poll. CancelRead
 * signals the eventfd, which the waits for input watch beside the port.
 */
#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/posix/RetryOnEintr.h"

namespace platform::serial {
namespace {

using Clock = std::chrono::steady_clock;
using posix::RetryOnEintr;

// The one place where errno becomes a Win32 code.
DWORD Win32FromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
    // This is what flock answers when another owner holds the port. The read and write paths
    // handle EAGAIN, the same number on Linux, before they map an error.
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case ENOTTY:
      return ERROR_INVALID_FUNCTION;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    // A terminal that has hung up typically fails with EIO, so it counts as a lost device and not
    // as a general failure.
    case EIO:
    case ENXIO:
    case ENODEV:
      return ERROR_DEVICE_NOT_CONNECTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

struct RateEntry {
  uint32_t rate;
  speed_t code;
};
constexpr RateEntry kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}};

// Linux speed codes are encoded constants and not the rates themselves, so both directions go
// through the table. A rate it lacks gives nothing, which SetLineSettings refuses.
std::optional<speed_t> SpeedCode(uint32_t rate) {
  for (const RateEntry& e : kRates) {
    if (e.rate == rate) return e.code;
  }
  return std::nullopt;
}

uint32_t SpeedRate(speed_t code) {
  for (const RateEntry& e : kRates) {
    if (e.code == code) return e.rate;
  }
  // Zero marks a speed outside the table. No entry has rate 0, so it can never equal a rate that
  // SetLineSettings asked for.
  return 0;
}

tcflag_t SizeFlag(uint8_t bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

uint8_t SizeBits(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

// The termios fields that a LineSettings stands for.
struct TermFields {
  uint32_t rate;
  uint8_t dataBits;
  Parity parity;
  StopBits stopBits;
  bool parityCheck;
  // CTS flow and RTS handshake share this one flag, because CRTSCTS switches both together.
  bool hardwareFlow;
  bool xonOut;
  bool xonIn;
  bool operator==(const TermFields&) const = default;
};

TermFields FieldsOf(const termios& t) {
  TermFields f{};
  f.rate = SpeedRate(cfgetospeed(&t));
  f.dataBits = SizeBits(t.c_cflag);
  if (!(t.c_cflag & PARENB)) {
    f.parity = Parity::None;
  } else if (t.c_cflag & CMSPAR) {
    // With CMSPAR the parity bit is constant, and PARODD then chooses mark (1) or space (0)
    // instead of odd or even.
    f.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  } else {
    f.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  }
  // Two stop bits on a 5-bit character are 1.5 on the line.
  if (t.c_cflag & CSTOPB) {
    f.stopBits = f.dataBits == 5 ? StopBits::OnePointFive : StopBits::Two;
  } else {
    f.stopBits = StopBits::One;
  }
  f.parityCheck = (t.c_iflag & INPCK) != 0;
  f.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
  f.xonOut = (t.c_iflag & IXON) != 0;
  f.xonIn = (t.c_iflag & IXOFF) != 0;
  return f;
}

// Reduces a request to what termios can express, so that it compares equal to a faithful
// read-back. With 8 data bits, for example, OnePointFive becomes Two, which is what CSTOPB reads
// back as.
TermFields FieldsOf(const LineSettings& s) {
  TermFields f{};
  f.rate = s.baudRate;
  f.dataBits = s.dataBits;
  f.parity = s.parity;
  f.stopBits = s.stopBits;
  if (s.stopBits == StopBits::OnePointFive && s.dataBits != 5) f.stopBits = StopBits::Two;
  f.parityCheck = s.parityCheck;
  f.hardwareFlow = s.ctsFlow || s.rtsControl == LineControl::Handshake;
  f.xonOut = s.xonOut;
  f.xonIn = s.xonIn;
  return f;
}

void ApplyFields(const TermFields& f, speed_t speed, termios& t) {
  // Must come first: cfmakeraw itself changes the character size, parity and input flags, and
  // would undo choices made before it.
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // CREAD turns the receiver on. CLOCAL ignores the carrier line, so a cable without carrier
  // detect still works.
  t.c_cflag |= CREAD | CLOCAL;
  // The structure comes from the terminal and still holds the earlier framing, so the old bits are
  // cleared before new ones are set. Mark parity, for example, then sets PARENB, PARODD and
  // CMSPAR.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= SizeFlag(f.dataBits);
  if (f.parity != Parity::None) t.c_cflag |= PARENB;
  if (f.parity == Parity::Odd || f.parity == Parity::Mark) t.c_cflag |= PARODD;
  if (f.parity == Parity::Mark || f.parity == Parity::Space) t.c_cflag |= CMSPAR;
  if (f.stopBits != StopBits::One) t.c_cflag |= CSTOPB;
  if (f.hardwareFlow) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  if (f.parityCheck) t.c_iflag |= INPCK;
  if (f.xonOut) t.c_iflag |= IXON;
  if (f.xonIn) t.c_iflag |= IXOFF;
  // With both at zero a read returns at once with whatever is there, which leaves all timing to
  // poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

// Slaves of UNIX 98 pseudo-terminals have the majors 136 to 143. They keep no character
// framing: the kernel forces 8 data bits without parity whatever is asked.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned int m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

uint32_t Elapsed(Clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

// State behind the port. The port descriptor lives from Open to Close, the cancel event as long as
// the object, so a cancel request can be made whether or not a port is open.
struct SerialPort::Impl {
  FaultHooks hooks;
  // Written by the driving thread only; IsOpen reads it from any thread.
  std::atomic<int> fd{-1};
  int cancelFd = -1;
  std::string path;
  Timeouts timeouts;
  // The last accepted settings. They also keep what the terminal cannot report, such as
  // dtrControl, for GetLineSettings to hand back.
  LineSettings settings;
  // The driver's error counts at the last look; ClearError reports the differences from them.
  serial_icounter_struct counters{};
  bool haveCounters = false;
  bool pseudoTerminal = false;

  // What the terminal holds; on a pseudo-terminal the framing it ignores is what was asked.
  TermFields Current(const termios& t) const {
    TermFields f = FieldsOf(t);
    if (pseudoTerminal) {
      f.dataBits = settings.dataBits;
      f.parity = settings.parity;
      // FieldsOf judged the stop bits by the terminal's own data size. With 5 bits asked and 8
      // held it said Two, which has to become OnePointFive to match the request.
      if (f.stopBits != StopBits::One) {
        f.stopBits = f.dataBits == 5 ? StopBits::OnePointFive : StopBits::Two;
      }
    }
    return f;
  }

  // Polls the port for `events` and the cancel event. Answers the port's revents, 0 on
  // time-out, or -1 when cancelled (the cancel request is consumed).
  int Poll(short events, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    int n = RetryOnEintr([&] { return ::poll(fds, 2, timeoutMs); });
    if (hooks.waitEnded && timeoutMs != 0 && (events & POLLIN)) hooks.waitEnded(n == 0);
    if (n <= 0) return n;
    // A cancel request goes before input that is ready at the same time; that input stays in the
    // kernel for the next read. Reading the event resets its count, so several requests made
    // before this point end one wait.
    if (fds[1].revents & POLLIN) {
      eventfd_t value;
      (void)eventfd_read(cancelFd, &value);
      return -1;
    }
    return fds[0].revents;
  }

  // Fails on drivers that keep no such counters; Open remembers the result in haveCounters.
  bool ReadCounters(serial_icounter_struct& now) const {
    return ::ioctl(fd, TIOCGICOUNT, &now) == 0;
  }
};

SerialPort::SerialPort(FaultHooks hooks) : m_impl(std::make_unique<Impl>()) {
  m_impl->hooks = std::move(hooks);
  // The event must not block: Open drains it even when no request is pending, and a blocking read
  // of a zero count would hang there.
  m_impl->cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPort::~SerialPort() {
  Close();
  if (m_impl->cancelFd >= 0) ::close(m_impl->cancelFd);
}

// Works on a local descriptor until every step that can fail is done. Each failure closes it and
// leaves this object closed.
DWORD SerialPort::Open(const std::string& path) {
  Close();
  // O_NONBLOCK keeps the open from waiting for a carrier and later makes a full output queue
  // answer EAGAIN. O_NOCTTY stops the device from becoming the controlling terminal.
  int fd = RetryOnEintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return Win32FromErrno(errno);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return Win32FromErrno(error == EINVAL ? ENOTTY : error);
  }
  // One owner per device: the advisory lock keeps out every other port object and program
  // that honours it; the terminal's exclusive mode refuses further opens by other users.
  if (RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    int error = errno;
    ::close(fd);
    return Win32FromErrno(error);
  }
  // A pseudo-terminal lives as long as its other side, and its exclusive mode with it: a
  // killed owner would lock its successor out (EBUSY for all but root). There the lock alone
  // holds the port, and an exclusive mode left behind is cleared. A real device's mode ends
  // with its last close, the killed owner's included.
  (void)::ioctl(fd, IsPseudoTerminal(fd) ? TIOCNXCL : TIOCEXCL);
  // The terminal is changed only after the lock is held, so a failed attempt does not disturb the
  // port's present owner.
  cfmakeraw(&t);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    int error = errno;
    ::close(fd);
    return Win32FromErrno(error);
  }
  m_impl->fd = fd;
  m_impl->path = path;
  // Has to be set, along with the default settings, before GetLineSettings below, since Current
  // reads both to fill in the framing of a pseudo-terminal.
  m_impl->pseudoTerminal = IsPseudoTerminal(fd);
  m_impl->settings = LineSettings{};
  m_impl->timeouts = {};
  // Sets the starting point for ClearError, so line errors from before this open are not reported.
  m_impl->haveCounters = m_impl->ReadCounters(m_impl->counters);
  LineSettings current;
  if (GetLineSettings(current) == ERROR_SUCCESS) m_impl->settings = current;
  // A wake-up left from before this open must not cut the first read short.
  eventfd_t stale;
  (void)eventfd_read(m_impl->cancelFd, &stale);
  return ERROR_SUCCESS;
}

void SerialPort::Close() {
  // Makes a second Close harmless; both Open and the destructor call it without asking.
  if (m_impl->fd < 0) return;
  (void)::ioctl(m_impl->fd, TIOCNXCL);
  ::close(m_impl->fd);
  m_impl->fd = -1;
  m_impl->path.clear();
}

bool SerialPort::IsOpen() const { return m_impl->fd >= 0; }

const std::string& SerialPort::Path() const { return m_impl->path; }

DWORD SerialPort::GetLineSettings(LineSettings& settings) const {
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  termios t{};
  if (::tcgetattr(m_impl->fd, &t) != 0) return Win32FromErrno(errno);
  TermFields f = m_impl->Current(t);
  // Starts from the stored settings and overwrites only the fields that the terminal can report.
  LineSettings s = m_impl->settings;
  s.baudRate = f.rate;
  s.dataBits = f.dataBits;
  s.parity = f.parity;
  s.stopBits = f.stopBits;
  s.parityCheck = f.parityCheck;
  s.ctsFlow = f.hardwareFlow;
  // The shared switch reads back as both controls: settings with ctsFlow on and rtsControl Enable
  // come back with rtsControl Handshake.
  if (f.hardwareFlow)
    s.rtsControl = LineControl::Handshake;
  else if (s.rtsControl == LineControl::Handshake)
    s.rtsControl = LineControl::Enable;
  s.xonOut = f.xonOut;
  s.xonIn = f.xonIn;
  settings = s;
  return ERROR_SUCCESS;
}

DWORD SerialPort::SetLineSettings(const LineSettings& settings) {
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  auto speed = SpeedCode(settings.baudRate);
  // Refuses what termios cannot express before the device is touched.
  if (!speed || settings.dataBits < 5 || settings.dataBits > 8 ||
      settings.dtrControl == LineControl::Handshake || settings.dtrControl == LineControl::Toggle ||
      settings.rtsControl == LineControl::Toggle || settings.dsrFlow) {
    return ERROR_INVALID_PARAMETER;
  }
  termios t{};
  if (::tcgetattr(m_impl->fd, &t) != 0) return Win32FromErrno(errno);
  TermFields wanted = FieldsOf(settings);
  ApplyFields(wanted, *speed, t);
  if (::tcsetattr(m_impl->fd, TCSANOW, &t) != 0) return Win32FromErrno(errno);
  // tcsetattr succeeds when any part was taken: read back to see that all of it was.
  termios back{};
  if (::tcgetattr(m_impl->fd, &back) != 0) return Win32FromErrno(errno);
  LineSettings previous = m_impl->settings;
  // Stored before the comparison because Current takes a pseudo-terminal's data bits and parity
  // from here; with the old values a changed framing would look refused.
  m_impl->settings = settings;
  if (!(m_impl->Current(back) == wanted)) {
    m_impl->settings = previous;
    return ERROR_INVALID_PARAMETER;
  }
  bool dtr = settings.dtrControl == LineControl::Enable;
  // Under Handshake the line starts out raised, and Toggle was refused above.
  bool rts = settings.rtsControl != LineControl::Disable;
  return SetModemLines(dtr, rts);
}

DWORD SerialPort::SetTimeouts(const Timeouts& timeouts) {
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  m_impl->timeouts = timeouts;
  return ERROR_SUCCESS;
}

DWORD SerialPort::Read(char* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  if (count == 0) return ERROR_SUCCESS;
  const Timeouts& to = m_impl->timeouts;
  // Computed in 64 bits, as the product can exceed 32. With multiplier 2, constant 50 and 10 bytes
  // the limit is 70 ms.
  uint64_t total = uint64_t{to.readTotalMultiplier} * count + to.readTotalConstant;
  auto start = Clock::now();
  auto lastByte = start;
  while (got < count) {
    int64_t wait = -1;
    if (total > 0) wait = static_cast<int64_t>(total) - Elapsed(start);
    // The gap counts from the latest arrival and applies only once something has come, so a slow
    // first byte is not cut off by it.
    if (got > 0 && to.readInterval > 0) {
      int64_t gap = static_cast<int64_t>(to.readInterval) - Elapsed(lastByte);
      wait = wait < 0 ? gap : std::min(wait, gap);
    }
    if (wait < 0 && (total > 0 || (got > 0 && to.readInterval > 0))) break;
    // The cap, about 12 days in milliseconds, makes the value fit poll's int. A negative wait
    // passes through and means no limit.
    int revents = m_impl->Poll(POLLIN, static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
    if (revents == 0 || revents == -1) break;
    // Input is looked at before the hang-up flags, so bytes that came before a disconnect are
    // still delivered.
    if (revents & POLLIN) {
      ssize_t n = RetryOnEintr([&] { return ::read(m_impl->fd, buffer + got, count - got); });
      if (n > 0) {
        got += static_cast<uint32_t>(n);
        lastByte = Clock::now();
        continue;
      }
      if (n < 0 && errno == EAGAIN) continue;
      // End of file on a terminal: the other side hung up.
      if (got > 0) break;
      return n == 0 ? ERROR_DEVICE_NOT_CONNECTED : Win32FromErrno(errno);
    }
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Bytes already read are returned as a success; the next call then meets the hang-up with
      // nothing in hand and reports it.
      if (got > 0) break;
      return ERROR_DEVICE_NOT_CONNECTED;
    }
  }
  return ERROR_SUCCESS;
}

DWORD SerialPort::ReadAvailable(char* buffer, uint32_t count, uint32_t waitMs, uint32_t& got) {
  got = 0;
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  if (count == 0) return ERROR_SUCCESS;
  int fd = m_impl->fd;
  // A raw terminal without VMIN reads 0 bytes both when nothing is there and after a hang-up;
  // poll tells the two apart.
  auto readReady = [&](int revents) -> DWORD {
    if (revents & POLLIN) {
      ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, count); });
      if (n > 0) got = static_cast<uint32_t>(n);
      // Poll announced input, so an empty read here can only be the end of the file.
      if (n == 0) return ERROR_DEVICE_NOT_CONNECTED;
      if (n < 0 && errno != EAGAIN) return Win32FromErrno(errno);
      return ERROR_SUCCESS;
    }
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
  };
  // Without a wait only the port is polled: a pending cancel request stays pending and waitEnded
  // is not called.
  if (waitMs == 0) {
    pollfd p{fd, POLLIN, 0};
    if (RetryOnEintr([&] { return ::poll(&p, 1, 0); }) < 0) return Win32FromErrno(errno);
    return readReady(p.revents);
  }
  // Most reads find their bytes there already: read first, wait only when nothing came.
  ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, count); });
  if (n > 0) {
    got = static_cast<uint32_t>(n);
    return ERROR_SUCCESS;
  }
  // An empty read is not yet an error, as it may mean no input or a hang-up; the poll below
  // decides.
  if (n < 0 && errno != EAGAIN) return Win32FromErrno(errno);
  int revents = m_impl->Poll(POLLIN, static_cast<int>(std::min<uint32_t>(waitMs, 1u << 30)));
  if (revents == 0 || revents == -1) return ERROR_SUCCESS;
  return readReady(revents);
}

// Needs no open port. It consumes the same event that reads watch, so a request taken here no
// longer ends the next read.
bool SerialPort::WaitForCancel(uint32_t waitMs) {
  pollfd p{m_impl->cancelFd, POLLIN, 0};
  int n = RetryOnEintr(
      [&] { return ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(waitMs, 1u << 30))); });
  if (n <= 0) return false;
  eventfd_t value;
  (void)eventfd_read(m_impl->cancelFd, &value);
  return true;
}

DWORD SerialPort::Write(const char* buffer, uint32_t count, uint32_t& written) {
  written = 0;
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  const Timeouts& to = m_impl->timeouts;
  uint64_t total = uint64_t{to.writeTotalMultiplier} * count + to.writeTotalConstant;
  auto start = Clock::now();
  while (written < count) {
    // Writes first and waits only when the device takes nothing. A partial write moves the start
    // forward and tries again at once.
    ssize_t n =
        RetryOnEintr([&] { return ::write(m_impl->fd, buffer + written, count - written); });
    if (n > 0) {
      written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN) return Win32FromErrno(errno);
    int64_t wait = total > 0 ? static_cast<int64_t>(total) - Elapsed(start) : -1;
    // Running out of time is no error; the caller sees it by written being less than count.
    if (total > 0 && wait <= 0) break;
    // Only the port is watched, so CancelRead does not interrupt a write.
    pollfd p{m_impl->fd, POLLOUT, 0};
    int ready = RetryOnEintr(
        [&] { return ::poll(&p, 1, static_cast<int>(std::min<int64_t>(wait, 1 << 30))); });
    if (ready == 0) break;
    if (ready < 0) return Win32FromErrno(errno);
    if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) {
      return ERROR_DEVICE_NOT_CONNECTED;
    }
  }
  return ERROR_SUCCESS;
}

DWORD SerialPort::PurgeInput() {
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  if (::tcflush(m_impl->fd, TCIFLUSH) != 0) return Win32FromErrno(errno);
  return ERROR_SUCCESS;
}

DWORD SerialPort::SetModemLines(bool dtr, bool rts) {
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  // These requests change only the lines named in their mask. With dtr true and rts false, DTR is
  // set by the first and RTS cleared by the second; an empty mask is skipped.
  for (auto [request, bits] : {std::pair{TIOCMBIS, set}, std::pair{TIOCMBIC, clear}}) {
    if (bits == 0) continue;
    if (::ioctl(m_impl->fd, request, &bits) != 0) {
      // A pseudo-terminal or a bare UART without modem lines: nothing to drive.
      if (errno == ENOTTY || errno == EINVAL) return ERROR_SUCCESS;
      return Win32FromErrno(errno);
    }
  }
  return ERROR_SUCCESS;
}

DWORD SerialPort::ClearError(uint32_t& errors, CommStatus& status) {
  errors = 0;
  status = {};
  if (m_impl->fd < 0) return ERROR_INVALID_HANDLE;
  serial_icounter_struct now{};
  if (m_impl->haveCounters && m_impl->ReadCounters(now)) {
    const serial_icounter_struct& before = m_impl->counters;
    // Only a change matters, not its size, so three framing errors since the last call raise one
    // CE_FRAME and a counter that wraps still counts as changed.
    if (now.frame != before.frame) errors |= CE_FRAME;
    if (now.overrun != before.overrun) errors |= CE_OVERRUN;
    if (now.parity != before.parity) errors |= CE_RXPARITY;
    if (now.brk != before.brk) errors |= CE_BREAK;
    if (now.buf_overrun != before.buf_overrun) errors |= CE_RXOVER;
    // The new counts become the base, so each error is reported once.
    m_impl->counters = now;
  }
  if (m_impl->hooks.extraErrors) errors |= m_impl->hooks.extraErrors();
  int queued = 0;
  // A device that cannot tell its queue length leaves the count at 0, and the call still succeeds.
  if (::ioctl(m_impl->fd, TIOCINQ, &queued) == 0 && queued > 0) {
    status.inQueue = static_cast<uint32_t>(queued);
  }
  queued = 0;
  if (::ioctl(m_impl->fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    status.outQueue = static_cast<uint32_t>(queued);
  }
  int lines = 0;
  if ((m_impl->settings.ctsFlow || m_impl->settings.rtsControl == LineControl::Handshake) &&
      ::ioctl(m_impl->fd, TIOCMGET, &lines) == 0) {
    // Output is held while CTS is low, which matters only under hardware flow control; otherwise
    // the field stays false.
    status.ctsHold = !(lines & TIOCM_CTS);
  }
  return ERROR_SUCCESS;
}

void SerialPort::CancelRead() {
  // The event keeps its count until a wait consumes it, so a request made between two reads is not
  // lost.
  if (m_impl->cancelFd >= 0) (void)eventfd_write(m_impl->cancelFd, 1);
}

}  // namespace platform::serial
