#pragma once
// The maker of the engine's device pairing (`DevicePairing`, connector/pairing/)
// over the engine: the one place that fills its face (`PairingEngine`) from
// the engine's parts, which sit on every floor up to this one (frame ingress's
// refusal and service record, the lane's read budget).

#include "connector/engine/engine_config.h"
#include "connector/handlers/handler_services.h"

namespace varn::connector {

// After the pairing book's maker (and the read budget's, when there is one).
EngineParts::Make<EnginePairing> pairingMaker(HandlerServices services);

}  // namespace varn::connector
