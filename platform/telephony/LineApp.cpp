/*
 * Places outgoing calls on line devices and reports their progress through one message queue.
 * MakeCall starts a thread that claims the device, dials, waits while connected and hangs up; a
 * running call is asked to end by setting dropRequested, aborting the device and notifying wake.
 * One lock guards the lines, the calls and the queue, and it is let go during claiming, dialling,
 * hanging up and joining a thread. An idle call keeps its handle and its line until EndCall
 * removes it.
 */
#include "platform/telephony/LineApp.h"

#include <thread>

#include "platform/telephony/DataChannel.h"
#include "platform/telephony/ModemList.h"

namespace platform::telephony {

// The fields down to makeRequest are set before the thread starts and stay unchanged, so the
// thread reads them without the lock. The call map and the thread share ownership: a call erased
// from the map lives on until its thread is done with it.
struct LineApp::Call {
  HCALL handle = 0;
  HLINE line = 0;
  uint64_t callbackInstance = 0;
  std::unique_ptr<LineCall> device;
  std::string number;
  LineCallParams params;
  LONG makeRequest = 0;
  // Guarded by the app's lock.
  uint32_t state = 0;
  CommHandle channel;
  LONG dropRequest = 0;
  bool dropRequested = false;
  bool carrierLost = false;
  // Set in the same hold of the lock in which the call thread answers a pending drop, so a drop is
  // answered either there or, from then on, by Drop itself.
  bool finished = false;
  std::condition_variable wake;
  std::thread thread;
};

LONG LineApp::Initialize(std::unique_ptr<LineApp>& app) {
  std::vector<ModemSettings> modems;
  if (ReadModemList(modems) != ERROR_SUCCESS) return LINEERR_OPERATIONFAILED;
  std::vector<std::unique_ptr<LineDevice>> devices;
  for (ModemSettings& modem : modems) {
    devices.push_back(std::make_unique<ModemLineDevice>(std::move(modem)));
  }
  app = std::make_unique<LineApp>(std::move(devices));
  return 0;
}

// The position in this list is the device id. The list does not change after construction, so
// device ids are checked without the lock.
LineApp::LineApp(std::vector<std::unique_ptr<LineDevice>> devices)
    : m_devices(std::move(devices)) {}

// The call threads use this object and must be joined before its members go. After an explicit
// Shutdown this one returns an error at once, which is ignored.
LineApp::~LineApp() { (void)Shutdown(); }

LONG LineApp::Shutdown() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_shutDown) return LINEERR_INVALAPPHANDLE;
  // Set first, so that Post discards what the ending calls still report. EndCall lets the lock go,
  // so the loop looks the first call up anew each round; the lines are cleared in the same hold
  // that found no call left.
  m_shutDown = true;
  while (!m_calls.empty()) EndCall(m_calls.begin()->second, lock);
  m_lines.clear();
  m_messages.clear();
  m_messageCame.notify_all();
  return 0;
}

LONG LineApp::NegotiateAPIVersion(uint32_t device, uint32_t lowVersion, uint32_t highVersion,
                                  uint32_t& version) {
  if (device >= m_devices.size()) return LINEERR_BADDEVICEID;
  // The one supported version must lie in the caller's range: 0x00010004 to 0x00030000 gives
  // 0x00020000, while a range ending at 0x00010004 is refused.
  if (lowVersion > kApiVersion || highVersion < kApiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  version = kApiVersion;
  return 0;
}

LONG LineApp::GetDevCaps(uint32_t device, uint32_t version, LineDevCaps& caps) {
  if (device >= m_devices.size()) return LINEERR_BADDEVICEID;
  if (version != kApiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  caps.lineName = m_devices[device]->Name();
  caps.permanentLineId = m_devices[device]->PermanentLineId();
  caps.mediaModes = m_devices[device]->MediaModes();
  return 0;
}

LONG LineApp::Open(uint32_t device, uint32_t version, uint64_t callbackInstance,
                   uint32_t privileges, uint32_t mediaModes, HLINE& line) {
  (void)privileges;
  if (device >= m_devices.size()) return LINEERR_BADDEVICEID;
  if (version != kApiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
  if ((mediaModes & m_devices[device]->MediaModes()) == 0) return LINEERR_INVALMEDIAMODE;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_shutDown) return LINEERR_INVALAPPHANDLE;
  line = m_nextHandle++;
  m_lines[line] = Line{device, callbackInstance, 0};
  return 0;
}

LONG LineApp::Close(HLINE line) {
  std::unique_lock<std::mutex> lock(m_lock);
  auto it = m_lines.find(line);
  if (it == m_lines.end()) return LINEERR_INVALLINEHANDLE;
  // Zero when the line has no call; handles start at 1, so the lookup below then finds nothing.
  const HCALL call = it->second.call;
  m_lines.erase(it);
  if (auto c = m_calls.find(call); c != m_calls.end()) EndCall(c->second, lock);
  return 0;
}

LONG LineApp::MakeCall(HLINE line, HCALL& call, const std::string& number, uint32_t countryCode,
                       const LineCallParams& params) {
  (void)countryCode;
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_lines.find(line);
  if (it == m_lines.end()) return LINEERR_INVALLINEHANDLE;
  if (!IsDialString(number)) return LINEERR_INVALADDRESS;
  // Still set after the call has gone idle: the line takes a new call only once the old one is
  // deallocated.
  if (it->second.call != 0) return LINEERR_CALLUNAVAIL;
  auto c = std::make_shared<Call>();
  c->handle = m_nextHandle++;
  c->line = line;
  c->callbackInstance = it->second.callbackInstance;
  c->device = m_devices[it->second.device]->NewCall();
  c->number = number;
  c->params = params;
  c->makeRequest = NextRequest();
  it->second.call = c->handle;
  m_calls[c->handle] = c;
  call = c->handle;
  // Started under the lock, which the thread needs before it can post, so no reply is queued
  // before the call is fully stored. On a fresh app the first line is 1, its call 2 and the
  // request id 1.
  c->thread = std::thread([this, c] { RunCall(c); });
  return c->makeRequest;
}

LONG LineApp::Drop(HCALL call) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_calls.find(call);
  if (it == m_calls.end()) return LINEERR_INVALCALLHANDLE;
  Call& c = *it->second;
  const LONG request = NextRequest();
  if (c.finished) {
    Post({call, LINE_REPLY, c.callbackInstance, static_cast<uint64_t>(request), 0, 0});
    return request;
  }
  // A call has room for one dropRequest id, so a second drop is refused while the first is
  // pending.
  if (c.dropRequested) return LINEERR_OPERATIONFAILED;
  c.dropRequested = true;
  c.dropRequest = request;
  c.device->Abort();
  c.wake.notify_all();
  return request;
}

LONG LineApp::Deallocate(HCALL call) {
  std::unique_lock<std::mutex> lock(m_lock);
  auto it = m_calls.find(call);
  if (it == m_calls.end()) return LINEERR_INVALCALLHANDLE;
  EndCall(it->second, lock);
  return 0;
}

LONG LineApp::GetCallStatus(HCALL call, LineCallStatus& status) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_calls.find(call);
  if (it == m_calls.end()) return LINEERR_INVALCALLHANDLE;
  status.callState = it->second->state;
  return 0;
}

LONG LineApp::GetID(HCALL call, const std::string& deviceClass, CommHandle& handle) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_calls.find(call);
  if (it == m_calls.end()) return LINEERR_INVALCALLHANDLE;
  if (deviceClass != "comm/datamodem") return LINEERR_INVALDEVICECLASS;
  // The channel is still set while a disconnected call hangs up, hence the check of the state as
  // well.
  if (!it->second->channel || it->second->state != LINECALLSTATE_CONNECTED) {
    return LINEERR_OPERATIONFAILED;
  }
  handle = it->second->channel;
  return 0;
}

LONG LineApp::GetMessage(LineMessage& message, uint32_t timeout) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_shutDown) return LINEERR_INVALAPPHANDLE;
  // A wait cut short by Shutdown finds the queue empty and ends like a time-out; later calls get
  // LINEERR_INVALAPPHANDLE.
  if (!m_messageCame.wait_for(lock, std::chrono::milliseconds(timeout),
                              [&] { return !m_messages.empty() || m_shutDown; }) ||
      m_messages.empty()) {
    return LINEERR_OPERATIONFAILED;
  }
  message = m_messages.front();
  m_messages.pop_front();
  return 0;
}

void LineApp::RunCall(std::shared_ptr<Call> c) {
  const LONG claimed = c->device->Claim(c->params);
  if (claimed != 0) {
    c->device->HangUp();
    std::lock_guard<std::mutex> lock(m_lock);
    // Set without SetState: a failed claim is reported by the reply alone, with no LINE_CALLSTATE.
    c->state = LINECALLSTATE_IDLE;
    c->finished = true;
    // The cast through uint32_t prevents sign extension: 0x80000048 arrives as 0x80000048, not as
    // 0xFFFFFFFF80000048.
    Post({c->handle, LINE_REPLY, c->callbackInstance, static_cast<uint64_t>(c->makeRequest),
          static_cast<uint64_t>(static_cast<uint32_t>(claimed)), 0});
    // A drop that came while the device was being claimed is answered too.
    if (c->dropRequested) {
      Post({c->handle, LINE_REPLY, c->callbackInstance, static_cast<uint64_t>(c->dropRequest), 0,
            0});
    }
    return;
  }
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    Post({c->handle, LINE_REPLY, c->callbackInstance, static_cast<uint64_t>(c->makeRequest), 0, 0});
    // A drop that came during Claim skips dialling and the state messages before it, and the call
    // goes on to the hang-up.
    dropped = c->dropRequested;
    if (!dropped) {
      SetState(*c, LINECALLSTATE_DIALING, 0);
      SetState(*c, LINECALLSTATE_PROCEEDING, 0);
    }
  }
  // A drop may still come between the check and Dial, so the device has to remember an Abort made
  // before Dial begins.
  const DialOutcome outcome = dropped ? DialOutcome{} : c->device->Dial(c->number);
  CommHandle channel = outcome.connected ? c->device->Channel() : nullptr;
  if (channel) {
    // Weak, because the call holds the channel and the channel holds this handler; a strong
    // pointer would close the circle.
    std::weak_ptr<Call> weak = c;
    channel->SetCarrierLostHandler([this, weak] {
      if (auto call = weak.lock()) {
        std::lock_guard<std::mutex> lock(m_lock);
        call->carrierLost = true;
        call->wake.notify_all();
      }
    });
  }
  {
    std::unique_lock<std::mutex> lock(m_lock);
    if (channel && !c->dropRequested) {
      c->channel = channel;
      SetState(*c, LINECALLSTATE_CONNECTED, 0);
      // The flags are tested before sleeping, so a carrier lost before this point is not missed.
      c->wake.wait(lock, [&] { return c->dropRequested || c->carrierLost; });
      if (!c->dropRequested) SetState(*c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    } else if (!c->dropRequested) {
      SetState(*c, LINECALLSTATE_DISCONNECTED, outcome.disconnectMode);
    }
  }
  // Must run without the lock: it waits for a running handler, and the handler takes the lock.
  if (channel) channel->SetCarrierLostHandler(nullptr);
  c->device->HangUp();
  std::lock_guard<std::mutex> lock(m_lock);
  c->channel.reset();
  c->finished = true;
  // A call dropped before it disconnected gets no DISCONNECTED message, only the reply to the drop
  // and then IDLE.
  if (c->dropRequested) {
    c->state = LINECALLSTATE_IDLE;
    Post({c->handle, LINE_REPLY, c->callbackInstance, static_cast<uint64_t>(c->dropRequest), 0, 0});
  }
  SetState(*c, LINECALLSTATE_IDLE, 0);
}

// Under the lock: the call is told to end, and the lock is let go while its thread finishes.
void LineApp::EndCall(std::shared_ptr<Call> c, std::unique_lock<std::mutex>& lock) {
  if (!c->finished && !c->dropRequested) {
    c->dropRequested = true;
    c->device->Abort();
    c->wake.notify_all();
  }
  // Erased before the lock is let go, so no other caller can find the call and join its thread
  // too.
  m_calls.erase(c->handle);
  if (auto line = m_lines.find(c->line); line != m_lines.end() && line->second.call == c->handle) {
    line->second.call = 0;
  }
  lock.unlock();
  if (c->thread.joinable()) {
    // A thread cannot join itself, and a std::thread destroyed while joinable terminates the
    // program, so that case detaches.
    if (c->thread.get_id() != std::this_thread::get_id()) {
      c->thread.join();
    } else {
      c->thread.detach();
    }
  }
  lock.lock();
}

void LineApp::Post(const LineMessage& message) {
  if (m_shutDown) return;
  m_messages.push_back(message);
  m_messageCame.notify_all();
}

void LineApp::SetState(Call& call, uint32_t state, uint32_t detail) {
  call.state = state;
  Post({call.handle, LINE_CALLSTATE, call.callbackInstance, state, detail, 0});
}

LONG LineApp::NextRequest() {
  const LONG request = m_nextRequest;
  // Wraps to 1, since 0 means success and negative values are errors.
  m_nextRequest = m_nextRequest == 0x7FFFFFFF ? 1 : m_nextRequest + 1;
  return request;
}

}  // namespace platform::telephony
