#pragma once
// The maker of the engine's device pairing (`DevicePairing`, connector/pairing/)
// over the engine: the one place that fills its face (`PairingEngine`) from
// the engine's parts, which sit on every floor up to this one (frame ingress's
// refusal and service record, the lane's read budget).

#include "connector/engine/engine_config.h"

namespace varn::connector {

EngineParts::Make<EnginePairing> pairingMaker();

}  // namespace varn::connector
