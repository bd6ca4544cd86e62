/*
 * Runs the port class against pseudo-terminals and checks what its callers, the device's line
 * settings, the trace log and the event log get to see. A test opens the slave side of a PtyModem
 * or of a bare RawDevice, performs one or a few operations and compares the outcome. Where a
 * particular time-out matters, the timing is altered before the port is built, because the port
 * keeps its own copy. Logs and event captures are declared ahead of the port, so that they outlive
 * it on destruction.
 */
#include "gsm/serial/CCommsPort.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "foundation/errors/CGeneralException.h"
#include "foundation/log/CLogFile.h"
#include "gsm/serial/testing/GsmTestSupport.h"
#include "tools/modemsim/PtyModem.h"

namespace {

using gsm::testing::EventLogCapture;
using gsm::testing::FastTiming;
using gsm::testing::ReadTextFile;
using gsm::testing::TempDir;
using platform::serial::LineControl;
using platform::serial::Parity;
using tools::modemsim::PtyModem;
using Clock = std::chrono::steady_clock;

// The cast truncates, so 299.9 ms counts as 299 and a lower bound of 300 holds only once the full
// time has passed.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A bare pseudo-terminal whose far side the test writes itself.
class RawDevice {
 public:
  // Raw mode keeps the terminal layer from echoing or translating bytes, so CR and NUL reach the
  // port as sent. If openpty fails, the path stays empty.
  RawDevice() {
    termios raw{};
    cfmakeraw(&raw);
    char name[128] = {};
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) == 0) m_path = name;
  }
  ~RawDevice() {
    ::close(m_master);
    ::close(m_slave);
  }
  const std::string& Path() const { return m_path; }
  void Send(const std::string& bytes) {
    // A short write counts as a failure too. The assertion leaves only Send; the calling test runs
    // on.
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

 private:
  int m_master = -1;
  // Held until destruction, so the pair keeps an open slave side even while no port has the device
  // open.
  int m_slave = -1;
  std::string m_path;
};

TEST(CCommsPort, FlowControlAskedForIsForcedOff) {
  PtyModem sim;
  CCommsPort port(FastTiming());
  // Baud rate, parity and data bits must survive as asked, while the three flow-control requests
  // are overridden. The values are read back from the device, not from the parsed text.
  port.Open(sim.DevicePath(), "baud=9600 parity=E data=7 stop=1 octs=on rts=hs xon=on");
  platform::serial::LineSettings s = port.GetLineSettings();
  EXPECT_EQ(s.baudRate, 9600u);
  EXPECT_EQ(s.parity, Parity::Even);
  EXPECT_EQ(s.dataBits, 7);
  EXPECT_FALSE(s.ctsFlow);
  EXPECT_FALSE(s.xonIn);
  EXPECT_FALSE(s.xonOut);
  EXPECT_EQ(s.rtsControl, LineControl::Disable);
  EXPECT_EQ(s.dtrControl, LineControl::Disable);
  EXPECT_TRUE(s.abortOnError);
}

TEST(CCommsPort, UnreadableSettingsWarnOnceAndFallBack) {
  EventLogCapture events;
  PtyModem sim;
  CCommsPort port(FastTiming());
  port.Open(sim.DevicePath(), "speed=fast");
  platform::serial::LineSettings s = port.GetLineSettings();
  EXPECT_EQ(s.baudRate, 19200u);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.parity, Parity::None);
  // Comparing with a one-element list also proves that the warning came exactly once.
  EXPECT_EQ(events.Texts(4),
            std::vector<std::string>{"Non-fatal error, BuildCommDCB failed\nHResult: 87"});
}

TEST(CCommsPort, NameBelowDevOpens) {
  PtyModem sim;
  CCommsPort port(FastTiming());
  // Dropping the five characters of "/dev/" turns "/dev/pts/3" into "pts/3", which the port must
  // complete again.
  port.Open(sim.DevicePath().substr(5), "baud=9600 parity=N data=8 stop=1");  // "pts/N"
  EXPECT_TRUE(port.IsOpen());
}

TEST(CCommsPort, MissingDeviceFailsTheOpen) {
  CCommsPort port(FastTiming());
  try {
    port.Open("velumo-no-such-port", "baud=9600 parity=N data=8 stop=1");
    FAIL() << "opened";
  } catch (const CCommsException& e) {
    EXPECT_STREQ(e.what(), "Error opening Comms port");
    EXPECT_EQ(e.GetCode(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  EXPECT_FALSE(port.IsOpen());
}

TEST(CCommsPort, PortHeldByAnotherSlotIsRefused) {
  PtyModem sim;
  CCommsPort first(FastTiming());
  CCommsPort second(FastTiming());
  first.Open(sim.DevicePath(), "baud=9600 parity=N data=8 stop=1");
  // Both opens come from one process, so the exclusive hold must also work between two descriptors
  // of the same process.
  EXPECT_THROW(second.Open(sim.DevicePath(), "baud=9600 parity=N data=8 stop=1"), CCommsException);
}

TEST(CCommsPort, OpeningAnOpenPortPausesFirst) {
  PtyModem sim;
  auto timing = FastTiming();
  timing.reopenPause = 300;
  CCommsPort port(timing);
  port.Open(sim.DevicePath(), "baud=9600 parity=N data=8 stop=1");
  // The clock starts after the first open, which needs no pause. Only a lower bound is checked, so
  // a slow machine cannot fail the test.
  auto start = Clock::now();
  port.Open(sim.DevicePath(), "baud=9600 parity=N data=8 stop=1");
  EXPECT_GE(MillisecondsSince(start), 300);
  EXPECT_TRUE(port.IsOpen());
}

TEST(CCommsPort, ReadAsksForAtMostAThousandBytes) {
  RawDevice device;
  CCommsPort port(FastTiming());
  port.Open(device.Path(), "baud=9600 parity=N data=8 stop=1");
  // More than two full reads: each takes 1000 and 500 remain, so the limit and not the supply cuts
  // the second read as well.
  device.Send(std::string(2500, 'x'));
  for (int count : {5000, -1}) {
    std::string text;
    port.Read(text, count);
    EXPECT_EQ(text, std::string(1000, 'x')) << count;
  }
}

TEST(CCommsPort, ReadStopsAtNulAndTracesWhatCame) {
  TempDir dir;
  CLogFile log(dir.File("trace.log"));
  RawDevice device;
  CCommsPort port(FastTiming());
  port.SetLogFile(&log);
  port.Open(device.Path(), "baud=9600 parity=N data=8 stop=1");
  // The explicit length is needed, since a plain literal would end at the NUL and send only "OK".
  device.Send(std::string("OK\0XY", 5));
  std::string text;
  port.Read(text, 5);
  EXPECT_EQ(text, "OK");
  port.Write("AT\r");
  // Received bytes are gathered before they become an "RX: " line, so the trace is examined only
  // after the write and the close.
  port.Close();
  std::string trace = ReadTextFile(dir.File("trace.log"));
  EXPECT_NE(trace.find(" - RX: OK\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" - TX: AT<CR>\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" - IF: Port closed\n"), std::string::npos) << trace;
}

// A hang-up read as silence, so a send waited out its whole result wait (120 s) for an
// answer that could not come.
TEST(CCommsPort, ReadsOfAHungUpDeviceFailAtOnce) {
  TempDir dir;
  CLogFile log(dir.File("trace.log"));
  PtyModem sim;
  auto timing = FastTiming();
  // With a minute as the read constant, a hang-up mistaken for silence would overrun the 30
  // seconds allowed below for all four operations together.
  timing.readTotalConstant = 60000;
  CCommsPort port(timing);
  port.SetLogFile(&log);
  port.Open(sim.DevicePath(), "baud=9600 parity=N data=8 stop=1");
  sim.Unplug();
  const auto start = std::chrono::steady_clock::now();
  const std::function<void()> reads[] = {[&] {
                                           std::string text;
                                           port.Read(text, 20);
                                         },
                                         [&] {
                                           std::string text;
                                           port.ReadAvailable(text, 20, 60000);
                                         },
                                         [&] { port.Purge(); }, [&] { port.Write("AT\r"); }};
  for (const auto& read : reads) {
    try {
      read();
      // Does not leave the test, so the remaining operations are still tried.
      ADD_FAILURE() << "no failure";
    } catch (const CCommsException& e) {
      EXPECT_EQ(e.GetCode(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(ReadTextFile(dir.File("trace.log")).find("ER: Comms device hung up"),
            std::string::npos);
}

TEST(CCommsPort, WriteThatTheDeviceDoesNotTakeTimesOut) {
  TempDir dir;
  CLogFile log(dir.File("trace.log"));
  PtyModem sim;
  sim.SetStalled(true);
  auto timing = FastTiming();
  // Without a share per byte the limit is 100 ms whatever the size; at the default 2 ms per byte,
  // 1 MiB would be allowed about 35 minutes.
  timing.writeTotalMultiplier = 0;
  timing.writeTotalConstant = 100;
  CCommsPort port(timing);
  port.Open(sim.DevicePath(), "baud=9600 parity=N data=8 stop=1");
  port.SetLogFile(&log);
  try {
    port.Write(std::string(1 << 20, 'x'));
    FAIL() << "written";
  } catch (const CCommsException& e) {
    EXPECT_STREQ(e.what(), "Write data timeout on Comms port");
    EXPECT_EQ(e.GetCode(), E_FAIL);
  }
  EXPECT_NE(ReadTextFile(dir.File("trace.log")).find("ER: Write data timeout on Comms port"),
            std::string::npos);
  EXPECT_TRUE(port.IsOpen());
}

TEST(CCommsPort, FramingErrorIsReportedAndTheOperationGoesOn) {
  TempDir dir;
  CLogFile log(dir.File("trace.log"));
  EventLogCapture events;
  PtyModem sim;
  // Captured by reference in the hook that the port is given, so it has to be declared before the
  // port.
  bool once = true;
  platform::serial::FaultHooks hooks;
  // A pseudo-terminal has no real line to garble, so the framing error is injected: CE_FRAME on
  // the first call, 0 afterwards.
  hooks.extraErrors = [&] {
    uint32_t errors = once ? platform::serial::CE_FRAME : 0;
    once = false;
    return errors;
  };
  CCommsPort port(FastTiming(), hooks);
  port.SetLogFile(&log);
  port.Open(sim.DevicePath(), "baud=9600 parity=N data=8 stop=1");
  port.Purge();  // runs the error-state report
  const std::string summary = "( Errors: CE_FRAME, Status: InQue:0 OutQue:0 )";
  EXPECT_NE(ReadTextFile(dir.File("trace.log")).find("EX: Comms error occurred " + summary),
            std::string::npos);
  // The number at the end is E_FAIL (0x80004005) printed as a signed decimal.
  EXPECT_EQ(events.Texts(3),
            std::vector<std::string>{"Comms  Exception raised\nFunction: CCommsPort::ClearCommError"
                                     "\nDescription: ClearCommError - Returned Comms Error " +
                                     summary + "\nHResult: -2147467259"});
}

}  // namespace
