#pragma once
// Whether the connector's two keys still tell one story: a signing key made
// after the pairing key while devices are paired means the devices trust an
// identity the relay no longer knows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/date.h"

namespace varn::connector::IdentityCoherence {

// ["identityIncoherent"] when both dates are known, the signing key is the
// later one and at least one device is paired; otherwise nothing.
std::vector<std::string> warnings(std::optional<support::Date> pairingKeyCreated,
                                  std::optional<support::Date> signingKeyCreated, std::int64_t deviceCount);

}  // namespace varn::connector::IdentityCoherence
