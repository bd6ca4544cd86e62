#pragma once
// The queue tables as the client core uses them. The tables' classes and the database layer
// under them (ODBC) live in a module of their own, velumo/libvelumo_client_queue.so beside the
// library that holds the client core, which the core loads only when a queue is enabled: a
// client in direct mode never loads the database stack.
//
// OpenClientQueues loads the module (once per process; it stays loaded) and creates the queues on
// `config`, which must outlive them. A module that cannot be loaded, or that lacks the entry
// point, is the COM error E_FAIL "Could not load the Velumo queue module <path>: <reason>".
// Failures of the queues themselves leave as CDatabase_com_error (a ComError).
//
// Thread rules: OpenClientQueues from any thread; the queues one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/EngineTypes.h"
#include "engine/queue/JobSource.h"

class CConfigVelumoClientOnly;

// A row of SMSIncoming.
struct ClientIncomingRow {
  int32_t id = 0;
  std::string phoneNumber;
  int32_t type = 0;
  std::string data;
  int32_t handset = 0;
  std::string timeStamp;
  int32_t destType = 0;
  std::string destId;
  std::string destName;
};

// A row of SMSNotifications.
struct ClientNotificationRow {
  int32_t id = 0;
  int32_t originalId = 0;
  int32_t type = 0;
  int32_t messageType = 0;
  std::string phoneNumber;
  std::string data;
  int32_t handset = 0;
  int32_t errorCode = 0;
  std::string timeStamp;
  int32_t jobStatus = 0;
  int32_t sourceType = 0;
  std::string sourceId;
  std::string sourceName;
};

class IClientQueues {
 public:
  using TakeMessage = std::function<void(const ClientIncomingRow&)>;
  using TakeNotification = std::function<void(const ClientNotificationRow&)>;

  virtual ~IClientQueues() = default;

  // SMSOutgoing: a pending job; its Id.
  virtual int32_t AddJob(const std::string& phoneNumber, int32_t type, const std::string& data,
                         int32_t handset, const JobSource& source) = 0;
  // jsSent for an Id that is not (or no longer) in the table.
  virtual EnumJobStatus GetJobStatus(int32_t id) = 0;
  // SMSIncoming and SMSNotifications: the oldest row that no other reader holds, owned by this
  // caller before it is handed to `take` and deleted as `take` returns (client/TakenRow.h);
  // false, and `take` not called, when there is none. A `take` that throws leaves the row.
  virtual bool GetNextMessage(int32_t handset, const TakeMessage& take) = 0;
  virtual bool GetNextNotification(int32_t handset, int32_t sourceType,
                                   const TakeNotification& take) = 0;
};

// The module's file name below the folder of the library that holds the client core.
inline constexpr const char* kClientQueueModuleName = "velumo/libvelumo_client_queue.so";
// Empty when the loader cannot say where that library is.
std::string ClientQueueModulePath();

// Loads the module at `modulePath` (default ClientQueueModulePath()) and creates the queues.
std::unique_ptr<IClientQueues> OpenClientQueues(const CConfigVelumoClientOnly* config,
                                                const std::string& modulePath = {});

// The module's entry point (extern "C", default visibility): new queues on `config`, owned by the
// caller; failures leave as COM errors.
inline constexpr const char* kClientQueueEntryPoint = "velumo_client_queues_create";
using ClientQueuesFactory = IClientQueues* (*)(const CConfigVelumoClientOnly* config);
