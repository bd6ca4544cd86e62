/*
 * Drives the simulator from its device side, as a serial program would, and compares the exact
 * bytes that come back, echo included. Terminal opens the path in raw mode, and Exchange sends a
 * text and collects the answer up to an expected ending. The PtyModem tests hold the simulator in
 * this process, so they can also look at its submissions and transcript or unplug it; the last
 * test starts the program and reaches it through its output, its device and a signal.
 */
#include "tools/modemsim/PtyModem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tools/testing/ProgressWait.h"

extern char** environ;

namespace tools::modemsim {
namespace {

// A terminal user typing into the device side of the pseudo-terminal.
class Terminal {
 public:
  // O_NOCTTY keeps the device from becoming the test's controlling terminal. Raw mode matters for
  // the "> " prompt: it has no line end, so a terminal in line mode would not hand it to read.
  explicit Terminal(const std::string& path)
      : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios t{};
    if (m_fd >= 0 && ::tcgetattr(m_fd, &t) == 0) {
      cfmakeraw(&t);
      ::tcsetattr(m_fd, TCSANOW, &t);
    }
  }
  ~Terminal() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool IsOpen() const { return m_fd >= 0; }

  // Types `text` and reads until `until` has arrived (or the modem stopped making progress,
  // tools::testing::WaitForProgress); answers all read.
  std::string Exchange(const std::string& text, const std::string& until) {
    // An empty text skips the write, for output the modem sends unasked, such as RING.
    if (!text.empty() && ::write(m_fd, text.data(), text.size()) != ssize_t(text.size())) {
      return "<write failed>";
    }
    std::string got;
    bool closed = false;
    (void)tools::testing::WaitForProgress(
        [&] { return closed || got.find(until) != std::string::npos; }, tools::testing::OwnWork,
        tools::testing::kStall,
        [&] {
          pollfd p{m_fd, POLLIN, 0};
          // The short timeout returns control regularly, so that the wait can judge whether
          // progress has stopped.
          if (::poll(&p, 1, 100) <= 0) return;
          char buffer[512];
          const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
          if (n <= 0) {
            closed = true;
          } else {
            got.append(buffer, size_t(n));
          }
        });
    return got;
  }

 private:
  int m_fd;
};

TEST(PtyModem, TypedSessionBehavesLikeAModem) {
  PtyModem sim({.manufacturer = "WAVECOM MODEM", .simPin = "0000"});
  Terminal t(sim.DevicePath());
  ASSERT_TRUE(t.IsOpen());
  EXPECT_EQ(t.Exchange("AT\r", "OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(t.Exchange("AT+CGMI\r", "OK\r\n"), "AT+CGMI\r\r\nWAVECOM MODEM\r\n\r\nOK\r\n");
  // The line that turns the echo off is itself still echoed; the answers after it begin straight
  // at CR LF.
  EXPECT_EQ(t.Exchange("ATE0\r", "OK\r\n"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(t.Exchange("AT+CPIN?\r", "OK\r\n"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
  EXPECT_EQ(t.Exchange("AT+CPIN=\"0000\"\r", "OK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(t.Exchange("AT+CMGS=19\r", "> "), "\r\n> ");
  EXPECT_EQ(t.Exchange("0031000B914477001122F30000AA05C8329BFD06\x1A", "OK\r\n"),
            "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  ASSERT_EQ(sim.Submissions().size(), 1u);
  EXPECT_EQ(sim.Submissions()[0].pduHex, "0031000B914477001122F30000AA05C8329BFD06");
  sim.With([](Modem& m) { m.Unsolicited("RING"); });
  EXPECT_EQ(t.Exchange("", "RING\r\n"), "\r\nRING\r\n");
}

TEST(PtyModem, MessageDelayHoldsTheAnswerToTheBody) {
  PtyModem sim({.messageDelayMs = 300, .transcriptTimes = true});
  Terminal t(sim.DevicePath());
  ASSERT_TRUE(t.IsOpen());
  EXPECT_EQ(t.Exchange("ATE0\r", "OK\r\n"), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(t.Exchange("AT+CMGS=19\r", "> "), "\r\n> ");
  // Taken before the body is sent, so the measured time covers the whole delay.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.Exchange("0031000B914477001122F30000AA05C8329BFD06\x1A", "OK\r\n"),
            "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count(),
            295);  // the modem counts whole ms
  EXPECT_NE(sim.Transcript().find("] >> <CR><LF>+CMGS: 1"), std::string::npos) << sim.Transcript();
}

TEST(PtyModem, UnplugHangsUpTheDevice) {
  PtyModem sim;
  Terminal t(sim.DevicePath());
  ASSERT_TRUE(t.IsOpen());
  sim.Unplug();
  // With the master side closed the write fails, so Exchange returns before it reads.
  EXPECT_EQ(t.Exchange("AT\r", "OK"), "<write failed>");
}

// The standalone program prints its device, answers a typed session and ends on SIGTERM.
TEST(ModemSimProgram, RunsStandalone) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {VELUMO_MODEMSIM_PROGRAM, "--csq", "23,0", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string line;
  // The parent has closed its own write end, so this loop also ends if the program exits without
  // printing a line.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ASSERT_EQ(line.rfind("/dev/", 0), 0u) << line;
  {
    Terminal t(line);
    ASSERT_TRUE(t.IsOpen());
    EXPECT_EQ(t.Exchange("AT+CSQ\r", "OK\r\n"), "AT+CSQ\r\r\n+CSQ: 23,0\r\n\r\nOK\r\n");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A process killed by the signal would fail this check; the program has to end by itself with
  // status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(out[0]);
}

}  // namespace
}  // namespace tools::modemsim
