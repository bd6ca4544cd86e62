#pragma once
// The typed client of the engine on the bus: one method per member of
// com.korrinth.Velumo.SMSEngine, in the interface's order, with the engine's names. Each
// answers the engine's HRESULT and error text (or the bus's, when the server cannot be
// reached) as a Status; out values are set only on success.
//
// Threads: any thread; no message loop needed. Calls are synchronous.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/EngineTypes.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Proxy.h"
#include "platform/ipc/Status.h"

namespace engine {

class SMSEngineProxy {
 public:
  using Status = platform::ipc::Status;

  // Opens the system bus (DBUS_SYSTEM_BUS_ADDRESS moves it) and binds to the server's engine.
  [[nodiscard]] static Status Open(std::unique_ptr<SMSEngineProxy>& proxy);
  explicit SMSEngineProxy(std::shared_ptr<platform::ipc::Connection> connection);

  // The longest wait for each call's answer in ms (-1, the default: the bus's own 25 s); a
  // server that does not answer in time gives HRESULT_FROM_WIN32(ERROR_TIMEOUT).
  void SetCallTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

  [[nodiscard]] Status Start();
  [[nodiscard]] Status Stop();
  [[nodiscard]] Status GetStatus(EnumEngineStatus& status);
  [[nodiscard]] Status GetErrorMessage(std::string& text);
  [[nodiscard]] Status GetHandsetStatus(int32_t handset, EnumHandsetStatus& status);
  [[nodiscard]] Status GetHandsetErrorMessage(int32_t handset, std::string& text);
  // The message goes into the call as it is given: a caller done with it moves it in. A moved
  // message is given back when the server was ending and took nothing (CO_E_SERVER_STOPPING),
  // to be posted to the next one.
  [[nodiscard]] Status SendMessage(const std::string& phoneNumber, std::string&& message,
                                   int32_t messageType, int32_t handset, int32_t& id);
  [[nodiscard]] Status SendMessage(const std::string& phoneNumber, const std::string& message,
                                   int32_t messageType, int32_t handset, int32_t& id) {
    return SendMessage(phoneNumber, std::string(message), messageType, handset, id);
  }
  [[nodiscard]] Status NumberOfQueuedOutgoingMsgs(int32_t& count);
  [[nodiscard]] Status PurgeOutgoungMsgQueue();
  [[nodiscard]] Status NumberOfQueuedIncomingMsgs(int32_t& count);
  [[nodiscard]] Status PurgeIncomingMsgQueue();
  [[nodiscard]] Status GetHandsetStatusMessage(int32_t handset, std::string& text);
  [[nodiscard]] Status RefreshConfiguration();
  struct ReceivedMessage {
    std::string phoneNumber;
    std::string message;
    int32_t messageType = 0;
    int32_t handset = 0;
    std::string timeStamp;
  };
  [[nodiscard]] Status GetMessage(int32_t requiredHandset, ReceivedMessage& message);
  [[nodiscard]] Status GetSendStatus(int32_t id, EnumJobStatus& status);
  [[nodiscard]] Status GetHandsetSignalStrengthInformation(int32_t handset, int32_t& available,
                                                           int32_t& percent);
  [[nodiscard]] Status SetConfigurationParameter(const std::string& path, const std::string& name,
                                                 const std::string& value);
  [[nodiscard]] Status GetConfigurationParameter(const std::string& path, const std::string& name,
                                                 int32_t& exists, std::string& value);
  [[nodiscard]] Status ConfigurationParameterExists(const std::string& path,
                                                    const std::string& name, int32_t& exists);
  [[nodiscard]] Status DeleteConfigurationParameter(const std::string& path,
                                                    const std::string& name, int32_t& exists);

 private:
  // `in` is let go once it is converted for the bus.
  Status Call(const std::string& method, platform::ipc::Args&& in, platform::ipc::Args& out);

  std::unique_ptr<platform::ipc::Proxy> m_proxy;
  Status m_contractStatus;
  int m_timeoutMs = -1;
};

}  // namespace engine
