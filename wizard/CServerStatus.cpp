#include "wizard/CServerStatus.h"

#include "client/CVelumoServerConnection.h"
#include "console/ConsoleErrors.h"
#include "engine/client/SMSEngineProxy.h"
#include "wizard/WizardErrors.h"

namespace {

struct StateRow {
  int stateClass;
  const char* text;
};

StateRow RowOf(int state) {
  switch (state) {
    case esUninitialised:
      return {2, "Could not start Velumo (Not Initialised)"};
    case esStarting:
      return {2, "Velumo starting......"};
    case esRunning:
      return {1, "Velumo started"};
    case esStopping:
      return {2, "Velumo stopping......"};
    case esStopped:
      return {0, "Velumo stopped"};
    case esFailure:
      return {0, "Could not start Velumo (General Failure)"};
    default:
      return {0, "Velumo is in unknown state"};
  }
}

}  // namespace

void CServerStatus::Update(CVelumoServerConnection& connection, int out, int in) {
  const int state = connection.GetStatus();
  std::shared_ptr<engine::SMSEngineProxy> engine = connection.GetServer();
  const StateRow row = RowOf(engine ? state : esStopped);
  stateClass = row.stateClass;
  serverText = row.text;
  allRunning = engine && state == esRunning;
  transportFailed = false;
  // Each slot's state is read before its text, so that a slot seen connected (which enables Next)
  // never shows the text of an earlier state.
  auto read = [&](int slot, std::string& text) {
    text.clear();
    if (slot == 0) return;
    if (!engine) {
      text = "Unknown";
      return;
    }
    EnumHandsetStatus status = hsDisabled;
    CheckCall(engine->GetHandsetStatus(slot, status));
    if (status != hsConnected) allRunning = false;
    if (status == hsDeviceFailure || status == hsSystemFailure) transportFailed = true;
    CheckCall(engine->GetHandsetStatusMessage(slot, text));
  };
  read(out, outgoingTransportText);
  read(in, incomingTransportText);
}

void CServerStatus::UpdateQueueCounts(CVelumoServerConnection& connection, int out, int in) {
  incomingCountText.clear();
  outgoingCountText.clear();
  incomingCount = outgoingCount = 0;
  std::shared_ptr<engine::SMSEngineProxy> engine = connection.GetServer();
  if (out != 0) {
    outgoingCountText = "-";
    if (engine) {
      int32_t count = 0;
      CheckCall(engine->NumberOfQueuedOutgoingMsgs(count));
      outgoingCount = count;
      outgoingCountText = std::to_string(count);
    }
  }
  if (in != 0) {
    incomingCountText = "-";
    if (engine) {
      int32_t count = 0;
      CheckCall(engine->NumberOfQueuedIncomingMsgs(count));
      incomingCount = count;
      incomingCountText = std::to_string(count);
    }
  }
}
