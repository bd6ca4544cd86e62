/*
 * Finds line devices by permanent ID, opens them, and routes telephony notifications to the line
 * they belong to. A line gets its id from a process-wide registry and passes it to the device on
 * opening; the dispatcher looks that id up again. Registration, removal and changes of the current
 * call take the dispatch lock, so they wait for a dispatch running on another thread.
 */
#include "plugins/tap/CTAPI.h"

#include <map>
#include <mutex>

#include "foundation/errors/CatchLadders.h"
#include "plugins/tap/CTAPICall.h"
#include "plugins/tap/CTAPILine.h"
#include "plugins/tap/CTAPIWrapper.h"
#include "plugins/tap/TapTrace.h"

namespace plugins::tap {
namespace {

namespace tel = platform::telephony;

// Held while a notification is dispatched and while lines come and go.
std::recursive_mutex g_dispatchLock;
// Not owned: a line removes its own entry in its destructor.
std::map<uint64_t, CTAPILine*> g_lines;
// Ids count upwards and are not handed out again, so a late notification for a deleted line cannot
// land on a newer one.
uint64_t g_nextId = 1;

}  // namespace

int CTAPI::FindDevice(uint32_t permanentLineId) {
  const uint32_t count = CTAPIWrapper::DeviceCount();
  for (uint32_t i = 0; i < count; ++i) {
    auto caps = CTAPIWrapper::lineGetDevCaps(i);
    // A device whose capabilities cannot be read is skipped and so counts as not found.
    if (caps && caps->permanentLineId == permanentLineId) return static_cast<int>(i);
  }
  return -1;
}

std::vector<TAPIDeviceInfo> CTAPI::GetDeviceList(uint32_t mediaMode) {
  std::vector<TAPIDeviceInfo> list;
  const uint32_t count = CTAPIWrapper::DeviceCount();
  for (uint32_t i = 0; i < count; ++i) {
    auto caps = CTAPIWrapper::lineGetDevCaps(i);
    if (caps && (caps->mediaModes & mediaMode) != 0) {
      list.push_back({caps->lineName, caps->permanentLineId});
    }
  }
  return list;
}

std::unique_ptr<CTAPILine> CTAPI::OpenLine(int deviceIndex) {
  TraceScope scope(m_log, "CTAPI::OpenLine");
  auto line = std::make_unique<CTAPILine>(m_log);
  // Callers must sort out the -1 of FindDevice first; this cast would turn it into 4294967295.
  line->Open(static_cast<uint32_t>(deviceIndex));
  return line;
}

void CTAPI::LineCallBackProc(const tel::LineMessage& message) {
  CallWithEventLogLadder("CTAPI::LineCallBackProc", [&] {
    std::lock_guard<std::recursive_mutex> lock(g_dispatchLock);
    auto it = g_lines.find(message.callbackInstance);
    if (it == g_lines.end()) return;  // the line was released: nothing to tell
    it->second->LineCallBackProc(message);
  });
}

uint64_t CTAPI::RegisterLine(CTAPILine* line) {
  std::lock_guard<std::recursive_mutex> lock(g_dispatchLock);
  const uint64_t id = g_nextId++;
  g_lines[id] = line;
  return id;
}

void CTAPI::UnregisterLine(uint64_t id) {
  std::lock_guard<std::recursive_mutex> lock(g_dispatchLock);
  g_lines.erase(id);
}

void CTAPI::SetCurrentCall(CTAPILine& line, CTAPICall* call) {
  std::lock_guard<std::recursive_mutex> lock(g_dispatchLock);
  line.m_currentCall = call;
}

}  // namespace plugins::tap
