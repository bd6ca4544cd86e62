/*
 * Returns the contract text as a view of the constant, without a copy.
 */
#include "engine/client/SMSEngineContract.h"

#include "dbus/com.korrinth.Velumo.SMSEngine.h"

namespace engine {

std::string_view SMSEngineContractXml() { return kSMSEngineContractXml; }

}  // namespace engine
