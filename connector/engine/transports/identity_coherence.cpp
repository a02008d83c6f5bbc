/*
 * Compares two key creation dates and a device count, holding no state, and returns at most one
 * warning string.
 */
#include "connector/engine/transports/identity_coherence.h"

namespace varn::connector::IdentityCoherence {

std::vector<std::string> warnings(std::optional<support::Date> pairingKeyCreated,
                                  std::optional<support::Date> signingKeyCreated, std::int64_t deviceCount) {
  if (!pairingKeyCreated || !signingKeyCreated || deviceCount <= 0) return {};
  // Equal dates also end here, since only a strictly later signing key counts.
  if (!(*pairingKeyCreated < *signingKeyCreated)) return {};
  return {"identityIncoherent"};
}

}  // namespace varn::connector::IdentityCoherence
