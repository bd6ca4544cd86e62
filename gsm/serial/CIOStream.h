#pragma once
// The serial port as a command/response stream: a receive buffer kept across reads, waits for
// a number of characters or for one of several expected answers under a time-out, and an
// abort request from another thread that ends abortable waits.
//
// The waits answer true for failure (time-out or abort) and hand out whatever was received,
// so that the caller can quote it; they never throw for either. Port failures (CCommsException)
// pass through Open, Write, Purge and SetHardwareControls, and through the waits when the
// device hung up (what was buffered then stays in the buffer).
//
// The waits return as soon as what they wait for is there: a read waits for input until the
// wait's own time-out and takes what came, never sitting out the port's read time-outs.
//
// Threads: every operation runs on the one thread that drives the device, except
// AsynchronousAbortRequest, which may come from any thread. A request takes effect at the next
// abortable test; it also cuts short the port read in progress, so an abortable wait sees it
// at once rather than after the wait's time-out.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "gsm/serial/CCommsPort.h"
#include "platform/sync/Event.h"

class CIOStream {
 public:
  // `hooks` go to the port (tests).
  explicit CIOStream(const gsm::serial::GsmTiming& timing = gsm::serial::CurrentGsmTiming(),
                     platform::serial::FaultHooks hooks = {});
  virtual ~CIOStream();
  CIOStream(const CIOStream&) = delete;
  CIOStream& operator=(const CIOStream&) = delete;

  void Open(const std::string& portName, const std::string& commSettings);
  void Close();
  bool IsOpen() const;
  void Write(const std::string& text);

  // Collects `count` characters (0: no limit) within `timeout` ms. False when the count was
  // reached (out = the first `count` characters; the rest stays buffered), true when the
  // time-out ran out (out = everything buffered).
  bool ReadBytes(int count, DWORD timeout, std::string& out);
  // Waits for the first of `expected` (in list order) to occur anywhere in the buffer. False
  // on a hit: out = the buffer up to the end of the match, index = the entry's position.
  // True on time-out or, when abortable, abort: out = everything buffered, index = -1.
  bool WaitForResponse(const std::vector<std::string>& expected, DWORD timeout, bool abortable,
                       std::string& out, int& index);
  // The same; the wait also ends (true, as a time-out) as soon as `failed` finds what has come
  // unmatched so far to be no answer at all.
  bool WaitForResponse(const std::vector<std::string>& expected, DWORD timeout, bool abortable,
                       std::string& out, int& index,
                       const std::function<bool(const std::string&)>& failed);

  // Empties the buffer and drains the port.
  void Purge();
  void SetHardwareControls(bool dtr, bool rts);
  void SetLogFile(CLogFile* log);

  // Any thread: true sets the abort event (it stays set), false clears it.
  void AsynchronousAbortRequest(bool abort);
  // Waits up to `timeout` ms for the abort event; true when it is set. 0 only tests it.
  bool WaitForAbort(DWORD timeout);

  // Masks the secret's digits in trace lines and in the texts callers build with MaskSecret.
  void SetSecret(const std::string& secret);
  std::string MaskSecret(const std::string& text) const;

 private:
  void Trace(const std::string& line);

  CCommsPort m_port;
  std::string m_buffer;
  // Set by the driving thread, read also by AsynchronousAbortRequest on another thread.
  std::atomic<CLogFile*> m_log{nullptr};
  platform::sync::Event m_abort{true, false};
};
