#pragma once
// Identity of the e-mail gateway's class SMSEmail: its COM names, where VelumoEmail serves it
// on the bus, and its contract (dbus/com.korrinth.Velumo.SMSEmail.xml, compiled in).

#include <string_view>

namespace emailgw {

inline constexpr const char* kSMSEmailClsid = "{E8DD4A0B-6EA1-4C57-ACBA-C58D1D7A229B}";
inline constexpr const char* kSMSEmailProgId = "Korrinth.SMSEmail.1";
inline constexpr const char* kSMSEmailVersionIndependentProgId = "Korrinth.SMSEmail";
inline constexpr const char* kSMSEmailDescription = "SMSEmail Class";
inline constexpr const char* kEmailGatewayBusName = "com.korrinth.Velumo.EmailGateway";
inline constexpr const char* kSMSEmailObjectPath = "/com/korrinth/Velumo/SMSEmail";
inline constexpr const char* kSMSEmailInterface = "com.korrinth.Velumo.SMSEmail";

std::string_view SMSEmailContractXml();

}  // namespace emailgw
