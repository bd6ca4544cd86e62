/*
 * Makes one transport kind known under two type names; the name is passed on because CATTransport
 * chooses its default line settings by it.
 */
#include "gsm/transport/ATTransportKind.h"

#include "engine/handset/CHandset.h"
#include "engine/transports/TransportFactory.h"
#include "gsm/transport/CATTransport.h"

namespace gsm {

void RegisterATTransport() {
  engine::TransportKind kind;
  kind.create = [](CSystemConfiguration& /*configuration*/, CHandset& handset,
                   const std::string& typeName) -> std::unique_ptr<CSMSTransport> {
    // Both callbacks hold a reference to the handset, so it must outlive the transport.
    return std::make_unique<CATTransport>(
        [&handset](const std::function<void(CSystemConfiguration&)>& read) {
          handset.ReadConfiguration(read);
        },
        [&handset] { return handset.WaitForStop(0); }, typeName);
  };
  kind.usesConfiguredRetries = true;
  engine::RegisterTransportKind("Handset", kind);
  engine::RegisterTransportKind("GSM Modem", kind);
}

}  // namespace gsm
