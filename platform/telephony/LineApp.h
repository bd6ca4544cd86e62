#pragma once
// The line application: the subset of the telephony interface that the TAP plug-in calls, on
// line devices of this layer (LineDevice.h; the modems of the configuration, ModemList.h).
// Each call that lineMakeCall starts runs on a thread of its own; its progress comes back as
// messages that GetMessage hands out in order: LINE_REPLY for the call request and for a drop,
// LINE_CALLSTATE with DIALING, PROCEEDING, CONNECTED, DISCONNECTED (with its disconnect mode)
// and IDLE. A call that ends by itself (far end hung up) goes DISCONNECTED (NORMAL), then
// IDLE. Handles are never reused, so a message for a line or call that was closed or
// deallocated names a handle that the layer answers LINEERR_INVAL*HANDLE for.
//
// Threads: every operation may be called from any thread; none waits for a message to be
// taken, so the thread that takes the messages may call every operation (Deallocate and Close
// wait only for a call thread that has ended or was told to end).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/telephony/LineDevice.h"
#include "platform/telephony/LineTypes.h"

namespace platform::telephony {

class LineApp {
 public:
  // lineInitializeEx: the modems of the configuration. LINEERR_OPERATIONFAILED when the
  // configuration cannot be read.
  [[nodiscard]] static LONG Initialize(std::unique_ptr<LineApp>& app);
  explicit LineApp(std::vector<std::unique_ptr<LineDevice>> devices);
  ~LineApp();  // Shutdown
  LineApp(const LineApp&) = delete;
  LineApp& operator=(const LineApp&) = delete;

  uint32_t DeviceCount() const { return static_cast<uint32_t>(m_devices.size()); }
  // lineShutdown: drops every call, closes every line; GetMessage answers
  // LINEERR_INVALAPPHANDLE afterwards.
  LONG Shutdown();

  LONG NegotiateAPIVersion(uint32_t device, uint32_t lowVersion, uint32_t highVersion,
                           uint32_t& version);
  LONG GetDevCaps(uint32_t device, uint32_t version, LineDevCaps& caps);
  LONG Open(uint32_t device, uint32_t version, uint64_t callbackInstance, uint32_t privileges,
            uint32_t mediaModes, HLINE& line);
  LONG Close(HLINE line);
  // A positive request id (the LINE_REPLY comes later) with the call handle set, or an error:
  // LINEERR_INVALADDRESS for a number that is not a dial string, LINEERR_CALLUNAVAIL while the
  // line has a call.
  LONG MakeCall(HLINE line, HCALL& call, const std::string& number, uint32_t countryCode,
                const LineCallParams& params);
  LONG Drop(HCALL call);
  LONG Deallocate(HCALL call);
  LONG GetCallStatus(HCALL call, LineCallStatus& status);
  // lineGetID with LINECALLSELECT_CALL: "comm/datamodem" of a connected call.
  LONG GetID(HCALL call, const std::string& deviceClass, CommHandle& handle);
  // The next message, waiting up to `timeout` ms: 0, or LINEERR_OPERATIONFAILED when none came.
  LONG GetMessage(LineMessage& message, uint32_t timeout);

 private:
  struct Call;
  struct Line {
    uint32_t device = 0;
    uint64_t callbackInstance = 0;
    HCALL call = 0;
  };

  void RunCall(std::shared_ptr<Call> call);
  void Post(const LineMessage& message);
  void SetState(Call& call, uint32_t state, uint32_t detail);
  LONG NextRequest();
  void EndCall(std::shared_ptr<Call> call, std::unique_lock<std::mutex>& lock);

  std::vector<std::unique_ptr<LineDevice>> m_devices;
  std::mutex m_lock;
  std::condition_variable m_messageCame;
  std::deque<LineMessage> m_messages;
  bool m_shutDown = false;
  uint32_t m_nextHandle = 1;
  LONG m_nextRequest = 1;
  std::map<HLINE, Line> m_lines;
  std::map<HCALL, std::shared_ptr<Call>> m_calls;
};

}  // namespace platform::telephony
