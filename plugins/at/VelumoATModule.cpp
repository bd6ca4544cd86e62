// The AT plug-in module: its two classes, one implementation each named by its transport type.

#include "plugins/at/ATPluginInfo.h"
#include "plugins/at/CVelumoATTransport.h"

namespace plugins::at {
namespace {

constexpr Guid kLibId = GuidLiteral("{3F1D8B52-6C47-4E0A-9B83-2D5E7A14C960}");

// Declared ahead because kClasses needs the addresses of both functions, while their bodies refer
// back to its entries.
HRESULT CreateHandsetTransport(const Guid& iid, void** object);
HRESULT CreateGSMModemTransport(const Guid& iid, void** object);

// The order matters: the factories below pick their entry by index, 0 for the handset and 1 for
// the modem.
const PluginClassEntry kClasses[] = {
    {kHandsetClassId, kHandsetProgId, "VelumoHandsetTransport Class", kHandsetTransportName,
     &CreateHandsetTransport},
    {kGSMModemClassId, kGSMModemProgId, "VelumoGSMModemTransport Class", kGSMModemTransportName,
     &CreateGSMModemTransport}};
// The 2 is the number of entries in kClasses and must change with it.
const PluginModuleInfo kModule{kClasses, 2, kLibId, "VELUMOATLib"};

HRESULT CreateHandsetTransport(const Guid& iid, void** object) {
  return TransportPluginObject::Create<CVelumoATTransport>(iid, object, kClasses[0],
                                                           kHandsetTransportName);
}
HRESULT CreateGSMModemTransport(const Guid& iid, void** object) {
  return TransportPluginObject::Create<CVelumoATTransport>(iid, object, kClasses[1],
                                                           kGSMModemTransportName);
}

}  // namespace
}  // namespace plugins::at

// Stands outside the namespaces, hence the qualified name; kModule has internal linkage, so this
// line has to stay in the same source file.
VELUMO_PLUGIN_MODULE(plugins::at::kModule)
