#pragma once
// Where the engine is found on the bus and the contract it follows (its introspection XML,
// engine/dbus/com.korrinth.Velumo.SMSEngine.xml, compiled in).

#include <string_view>

namespace engine {

inline constexpr const char* kServerBusName = "com.korrinth.Velumo.Server";
inline constexpr const char* kSMSEngineObjectPath = "/com/korrinth/Velumo/SMSEngine";
inline constexpr const char* kSMSEngineInterface = "com.korrinth.Velumo.SMSEngine";

std::string_view SMSEngineContractXml();

}  // namespace engine
