/*
 * Checks the reading of line-settings text and the behaviour of SerialPort without serial
 * hardware. The port opens the slave end of a pseudo-terminal by its path, while the test holds
 * the master end and plays the device. The port tests with a Pty run in one order: make the pair,
 * open the port, then set time-outs or line settings where needed. After that the device sends,
 * stays silent or hangs up, and the test compares the Win32 code and the byte count. Helper
 * threads and a forked child cover cancelling, status queries and an owner that is killed.
 */
#include "platform/serial/SerialPort.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace platform::serial {
namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair: the test plays the device on the master side.
class Pty {
 public:
  // Only the master end is kept. The slave is closed again so that SerialPort opens it by path, as
  // it would a real device. If openpty fails, m_master stays -1 and the path stays empty. Raw mode
  // switches off echo, line editing and newline translation, so bytes such as '\r' pass unchanged.
  Pty() {
    termios raw{};
    cfmakeraw(&raw);
    // openpty takes no buffer length, so the array has to be roomy enough for any slave path, such
    // as "/dev/pts/12".
    char name[128] = {};
    int slave = -1;
    if (::openpty(&m_master, &slave, name, &raw, nullptr) == 0) {
      m_path = name;
      ::close(slave);
    }
  }
  ~Pty() { CloseMaster(); }
  const std::string& Path() const { return m_path; }
  // ASSERT_EQ returns from the function it stands in, which is why this helper is void. A failed
  // send marks the test as failed but does not stop the caller.
  void Send(const std::string& data) {
    ASSERT_EQ(::write(m_master, data.data(), data.size()), ssize_t(data.size()));
  }
  // Blocks until the port has written something and takes at most 4096 bytes; end of file and a
  // read error both come back as an empty string.
  std::string Receive() {
    char buffer[4096];
    ssize_t n = ::read(m_master, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }
  // To the port this is the device being unplugged. Resetting m_master lets a test hang up early
  // and the destructor call this again without closing a descriptor number twice.
  void CloseMaster() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

 private:
  int m_master = -1;
  std::string m_path;
};

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One text and the settings it must give. The name becomes the suffix of the test's name, so it
// has to be unique and made of letters and digits.
struct TextCase {
  const char* name;
  const char* text;
  uint32_t baud;
  uint8_t data;
  Parity parity;
  StopBits stop;
  bool ctsFlow;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
// The short form abbreviates the rate: "96" means 9600, while "4800" and "38400" are taken as they
// stand. Fields left out, as in "4800", come out as 8 data bits, no parity and one stop bit. The
// key form accepts either case and a leading device name.
const TextCase kTexts[] = {
    {"KeyForm", "baud=9600 parity=N data=8 stop=1", 9600, 8, Parity::None, StopBits::One, false},
    {"KeyFormUpperCaseAndDevice", "COM3: BAUD=115200 PARITY=E DATA=7 STOP=2", 115200, 7,
     Parity::Even, StopBits::Two, false},
    {"FlowControlAsked", "baud=19200 parity=e data=7 stop=1 octs=on rts=hs xon=on", 19200, 7,
     Parity::Even, StopBits::One, true},
    {"ShortForm", "96,n,8,1", 9600, 8, Parity::None, StopBits::One, false},
    {"ShortFormFullRate", "38400,o,7,1.5", 38400, 7, Parity::Odd, StopBits::OnePointFive, false},
    {"ShortFormRateOnly", "4800", 4800, 8, Parity::None, StopBits::One, false},
};

class SettingsText : public testing::TestWithParam<TextCase> {};

TEST_P(SettingsText, YieldsLineSettings) {
  const TextCase& c = GetParam();
  LineSettings s;
  ASSERT_TRUE(ApplySettingsText(c.text, s));
  EXPECT_EQ(s.baudRate, c.baud);
  EXPECT_EQ(s.dataBits, c.data);
  EXPECT_EQ(s.parity, c.parity);
  EXPECT_EQ(s.stopBits, c.stop);
  EXPECT_EQ(s.ctsFlow, c.ctsFlow);
  // parityCheck has no column in the table because it follows from the parity: on for Even and
  // Odd, off for None.
  EXPECT_EQ(s.parityCheck, c.parity != Parity::None);
}

INSTANTIATE_TEST_SUITE_P(Forms, SettingsText, testing::ValuesIn(kTexts),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SettingsText, UnreadableTextLeavesSettingsUnchanged) {
  for (const char* text : {"", "   ", "baud=fast", "baud=9600 parity=Q", "data=9", "stop=3",
                           "speed=9600", "96,n,8,1,z", "xon=maybe"}) {
    LineSettings s;
    // No text in the list names 1234, so a partly applied one would show. "baud=9600 parity=Q" is
    // the telling case: its rate is readable, yet the bad parity must keep 9600 from being stored.
    s.baudRate = 1234;
    EXPECT_FALSE(ApplySettingsText(text, s)) << text;
    EXPECT_EQ(s.baudRate, 1234u) << text;
  }
}

TEST(SerialPort, SettingsAreReadBackFromTheDevice) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  LineSettings s;
  ASSERT_TRUE(ApplySettingsText("baud=4800 parity=E data=7 stop=2", s));
  ASSERT_EQ(port.SetLineSettings(s), ERROR_SUCCESS);
  // A fresh object, so the values compared below come from GetLineSettings and not from the
  // settings handed in.
  LineSettings back;
  ASSERT_EQ(port.GetLineSettings(back), ERROR_SUCCESS);
  EXPECT_EQ(back.baudRate, 4800u);
  EXPECT_EQ(back.dataBits, 7);
  EXPECT_EQ(back.parity, Parity::Even);
  EXPECT_EQ(back.stopBits, StopBits::Two);
  EXPECT_TRUE(back.parityCheck);
}

TEST(SerialPort, RefusesWhatTheTerminalCannotDo) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  LineSettings s;
  // 12345 is not among the fixed rates that termios has constants for.
  s.baudRate = 12345;
  EXPECT_EQ(port.SetLineSettings(s), DWORD(ERROR_INVALID_PARAMETER));
  // The rate is made valid again so that only the DTR handshake can cause the second refusal;
  // termios on Linux has a flag for RTS/CTS flow control but none for DTR.
  s.baudRate = 9600;
  s.dtrControl = LineControl::Handshake;
  EXPECT_EQ(port.SetLineSettings(s), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(SerialPort, OpenFailuresAnswerWin32Codes) {
  SerialPort port;
  EXPECT_EQ(port.Open("/dev/velumo-no-such-port"), DWORD(ERROR_FILE_NOT_FOUND));
  // /dev/null exists and can be opened but is no terminal, so it needs another answer than a
  // missing path. Neither failure may leave the port counted as open.
  EXPECT_EQ(port.Open("/dev/null"), DWORD(ERROR_INVALID_FUNCTION));
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPort, SecondOpenOfOneDeviceIsRefused) {
  Pty pty;
  SerialPort first;
  SerialPort second;
  ASSERT_EQ(first.Open(pty.Path()), ERROR_SUCCESS);
  EXPECT_EQ(second.Open(pty.Path()), DWORD(ERROR_SHARING_VIOLATION));
  // Close has to give up the exclusive hold; otherwise the second port would still be refused
  // although nobody uses the device.
  first.Close();
  EXPECT_EQ(second.Open(pty.Path()), ERROR_SUCCESS);
}

// Runs `body` in a child process as an ordinary user (root drops to nobody, since root opens
// a port in exclusive mode all the same) and answers its exit status.
int RunAsUser(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because a process that has given up root can no longer change its
    // group. Status 100 marks a failed drop. _exit skips the exit handlers and stream flushing
    // that the child inherited from the test program.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal is reported as a shell does: SIGKILL is 9, so it gives 128 + 9 = 137. A
  // failed fork or wait has already answered -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SerialPort, PortOfAKilledOwnerOpensAgain) {
  Pty pty;  // the other side stays open, as a device that outlives the server
  // The child may run as nobody, who could not open a terminal that belongs to the user running
  // the test.
  ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);
  // SIGKILL runs no destructor, so the port is never closed by its own code and only the kernel
  // releases the descriptor. Status 1 would mean that the open failed, and 2 that the process
  // outlived the signal.
  const int killed = RunAsUser([&] {
    SerialPort port;
    if (port.Open(pty.Path()) != ERROR_SUCCESS) return 1;
    ::kill(::getpid(), SIGKILL);
    return 2;
  });
  ASSERT_EQ(killed, 128 + SIGKILL);
  // Open's code becomes the exit status, of which only the low eight bits survive; that is enough
  // to show a refusal such as ERROR_SHARING_VIOLATION, which is 32.
  EXPECT_EQ(RunAsUser([&] {
              SerialPort port;
              return static_cast<int>(port.Open(pty.Path()));
            }),
            ERROR_SUCCESS);
}

TEST(SerialPort, ModemLinesOnAPseudoTerminalAreNoError) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  // A pseudo-terminal has no DTR or RTS line to switch, so success here means that the port
  // tolerates a device without them.
  EXPECT_EQ(port.SetModemLines(true, true), ERROR_SUCCESS);
  EXPECT_EQ(port.SetModemLines(false, false), ERROR_SUCCESS);
}

TEST(SerialPort, ReadOnASilentPortEndsAfterTheTotalTimeout) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  // The total time-out is 1 ms for each byte asked for plus 10 ms: 1 * 100 + 10 = 110 ms. The
  // interval of 100 ms plays no part, since it runs between bytes and none arrive.
  ASSERT_EQ(port.SetTimeouts({100, 1, 10, 2, 1000}), ERROR_SUCCESS);
  char buffer[100];
  // Starts at 99 so that the zero checked below must have been written by Read.
  uint32_t got = 99;
  auto start = Clock::now();
  ASSERT_EQ(port.Read(buffer, 100, got), ERROR_SUCCESS);
  EXPECT_EQ(got, 0u);
  // Only a lower bound is checked, because a busy machine may wake the reader late.
  EXPECT_GE(MillisecondsSince(start), 110);
}

TEST(SerialPort, ReadReturnsWhatCameWhenTheLineFallsSilent) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  // A long total time-out: only the interval can end this read with three bytes.
  ASSERT_EQ(port.SetTimeouts({100, 0, 600000, 0, 1000}), ERROR_SUCCESS);
  pty.Send("OK\r");
  char buffer[1000];
  uint32_t got = 0;
  // Three bytes cannot fill the buffer of 1000, and the total time-out is ten minutes, so the read
  // has to end through the 100 ms of silence after the last byte.
  ASSERT_EQ(port.Read(buffer, sizeof buffer, got), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, got), "OK\r");
}

TEST(SerialPort, CancelFromAnotherThreadEndsARead) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  ASSERT_EQ(port.SetTimeouts({}), ERROR_SUCCESS);  // no time-outs: the read waits for ever
  std::thread canceller([&] {
    // Gives the main thread time to be waiting inside Read before the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.CancelRead();
  });
  char buffer[10];
  uint32_t got = 99;
  // A cancelled read is a success with no bytes, the same answer as a read that timed out.
  EXPECT_EQ(port.Read(buffer, sizeof buffer, got), ERROR_SUCCESS);
  EXPECT_EQ(got, 0u);
  canceller.join();
}

// Status queries ask whether the port is open while its driving thread opens and closes it.
TEST(SerialPort, IsOpenMayBeAskedFromAnotherThread) {
  Pty pty;
  SerialPort port;
  std::atomic<bool> done{false};
  // The count is not asserted, since the polling thread may happen to miss every open moment. What
  // matters is that IsOpen runs alongside Open and Close.
  std::atomic<int> seenOpen{0};
  std::thread status([&] {
    while (!done) {
      if (port.IsOpen()) ++seenOpen;
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
    EXPECT_TRUE(port.IsOpen());
    port.Close();
    EXPECT_FALSE(port.IsOpen());
  }
  done = true;
  status.join();
}

// Reads of what is there: pending bytes come back without a wait (whatever the time-outs),
// a wait ends with the first bytes, at a cancel request, or at a hang-up.
TEST(SerialPort, ReadAvailableTakesWhatIsThereWithoutTheTimeouts) {
  Pty pty;
  int waits = 0;
  FaultHooks hooks;
  // Counts the waits that ended, so the test can tell one wait from a series of them.
  hooks.waitEnded = [&](bool) { ++waits; };
  SerialPort port(hooks);
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  // A read that obeyed these time-outs would sit on the quiet line for 1000 * 10 + 60000 ms, that
  // is 70 seconds.
  ASSERT_EQ(port.SetTimeouts({60000, 1000, 60000, 2, 1000}), ERROR_SUCCESS);
  char buffer[10];
  uint32_t got = 99;
  EXPECT_EQ(port.ReadAvailable(buffer, sizeof buffer, 0, got), ERROR_SUCCESS);  // quiet line
  EXPECT_EQ(got, 0u);
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.Send("OK");
  });
  EXPECT_EQ(port.ReadAvailable(buffer, sizeof buffer, 60000, got), ERROR_SUCCESS);
  device.join();
  EXPECT_EQ(std::string(buffer, got), "OK");
  // No wait is counted if the bytes were there before the call, and one if they came during it.
  // More would mean that the read went on waiting after data had arrived.
  EXPECT_LE(waits, 1);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port.CancelRead();
  });
  EXPECT_EQ(port.ReadAvailable(buffer, sizeof buffer, 60000, got), ERROR_SUCCESS);
  EXPECT_EQ(got, 0u);
  canceller.join();
  // From here on an empty answer is no longer a success: a hang-up must be told apart from a quiet
  // line, with a wait and without one.
  pty.CloseMaster();
  EXPECT_EQ(port.ReadAvailable(buffer, sizeof buffer, 60000, got),
            DWORD(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(port.ReadAvailable(buffer, sizeof buffer, 0, got), DWORD(ERROR_DEVICE_NOT_CONNECTED));
}

TEST(SerialPort, WriteToAStalledDeviceComesBackShort) {
  Pty pty;  // the master side never reads
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  // The write gets 50 ms in total and nothing extra per byte. At 2 ms a byte, as in other tests,
  // this megabyte would be allowed about 35 minutes.
  ASSERT_EQ(port.SetTimeouts({100, 1, 10, 0, 50}), ERROR_SUCCESS);
  // Far more than the kernel buffers for a pseudo-terminal, so the write must stall. Running out
  // of time is then a success with a short count.
  std::string data(1 << 20, 'x');
  uint32_t written = 0;
  ASSERT_EQ(port.Write(data.data(), uint32_t(data.size()), written), ERROR_SUCCESS);
  EXPECT_LT(written, data.size());
}

TEST(SerialPort, PurgeDiscardsPendingInput) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  ASSERT_EQ(port.SetTimeouts({100, 1, 10, 2, 1000}), ERROR_SUCCESS);
  pty.Send("noise");
  uint32_t errors = 0;
  CommStatus status;
  // Wait until the bytes reached the port's queue.
  for (int i = 0; i < 6000 && status.inQueue < 5; ++i) {
    ASSERT_EQ(port.ClearError(errors, status), ERROR_SUCCESS);
    if (status.inQueue < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status.inQueue, 5u);
  ASSERT_EQ(port.PurgeInput(), ERROR_SUCCESS);
  char buffer[10];
  uint32_t got = 0;
  // With nothing left in the queue, this read ends through its total time-out of 1 * 10 + 10 = 20
  // ms.
  ASSERT_EQ(port.Read(buffer, sizeof buffer, got), ERROR_SUCCESS);
  EXPECT_EQ(got, 0u);
}

TEST(SerialPort, ClearErrorReportsInjectedFaultsOnce) {
  Pty pty;
  bool frame = true;
  FaultHooks hooks;
  // Answers CE_FRAME on the first call and 0 afterwards. It holds `frame` by reference, so that
  // variable is declared before the port and outlives it.
  hooks.extraErrors = [&] {
    uint32_t e = frame ? CE_FRAME : 0;
    frame = false;
    return e;
  };
  SerialPort port(hooks);
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  uint32_t errors = 0;
  CommStatus status;
  ASSERT_EQ(port.ClearError(errors, status), ERROR_SUCCESS);
  EXPECT_EQ(errors, CE_FRAME);
  ASSERT_EQ(port.ClearError(errors, status), ERROR_SUCCESS);
  EXPECT_EQ(errors, 0u);
}

TEST(SerialPort, UnpluggedDeviceFailsReadsAndWrites) {
  Pty pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.Path()), ERROR_SUCCESS);
  // Finite time-outs keep the test from hanging: a read that missed the hang-up would come back
  // after 20 ms with ERROR_SUCCESS and fail the check.
  ASSERT_EQ(port.SetTimeouts({100, 1, 10, 2, 1000}), ERROR_SUCCESS);
  pty.CloseMaster();
  char buffer[10];
  uint32_t got = 0;
  EXPECT_EQ(port.Read(buffer, sizeof buffer, got), DWORD(ERROR_DEVICE_NOT_CONNECTED));
  uint32_t written = 0;
  EXPECT_EQ(port.Write("AT\r", 3, written), DWORD(ERROR_DEVICE_NOT_CONNECTED));
}

}  // namespace
}  // namespace platform::serial
