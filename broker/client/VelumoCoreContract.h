#pragma once
// Identity of the configuration broker's class VelumoCore: its COM names, where
// VelumoCoreServices serves it on the bus, and its contract (the introspection XML
// broker/dbus/com.korrinth.Velumo.VelumoCore.xml, compiled in).

#include <string_view>

namespace broker {

inline constexpr const char* kVelumoCoreClsid = "{21D27C3E-405A-491E-98C9-8314EC04E918}";
inline constexpr const char* kVelumoCoreProgId = "VelumoCoreServices.VelumoCore.1";
inline constexpr const char* kVelumoCoreVersionIndependentProgId = "VelumoCoreServices.VelumoCore";
inline constexpr const char* kVelumoCoreDescription = "VelumoCore Class";
inline constexpr const char* kIVelumoCoreIid = "{42533EBF-5666-41F1-B1B0-E7B76FE6BA3D}";

inline constexpr const char* kCoreServicesBusName = "com.korrinth.Velumo.CoreServices";
inline constexpr const char* kVelumoCoreObjectPath = "/com/korrinth/Velumo/VelumoCore";
inline constexpr const char* kVelumoCoreInterface = "com.korrinth.Velumo.VelumoCore";

std::string_view VelumoCoreContractXml();

}  // namespace broker
