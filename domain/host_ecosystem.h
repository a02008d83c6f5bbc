#pragma once
// The domain's six kinds of host. Distinct from the connector's four-valued
// ecosystem: it adds hosts used for a terminal only and companion connectors.

#include "domain/host_descriptor.h"
#include "support/enum_names.h"

namespace varn::domain {

VARN_ENUM(HostEcosystem, paseo, happy, herdr, opencode, terminalOnly, companion)

// The kind of host a pairing payload reaches; only the payload's case counts.
HostEcosystem inferHostEcosystem(const PairingPayload& payload);

}  // namespace varn::domain
