#pragma once
// The server's state as the start-up and test pages show it: the engine's state in words, the
// status of the slots the wizard configured, whether everything runs, and the queue counts.
// Engine call failures reach the caller as COM errors.
//
// A plain value: the pages fill one on their poll's worker, through the poll's own server
// connection, and show a copy on the window's thread. A slot of 0 is a direction that is off.

#include <string>

class CVelumoServerConnection;

class CServerStatus {
 public:
  void Update(CVelumoServerConnection& connection, int outSlot, int inSlot);
  void UpdateQueueCounts(CVelumoServerConnection& connection, int outSlot, int inSlot);

  int stateClass = 2;  // 1 running, 2 in progress, 0 stopped/failed/unknown
  std::string serverText;
  std::string incomingTransportText;
  std::string outgoingTransportText;
  bool allRunning = false;
  bool transportFailed = false;
  std::string incomingCountText;
  std::string outgoingCountText;
  int incomingCount = 0;
  int outgoingCount = 0;
};
