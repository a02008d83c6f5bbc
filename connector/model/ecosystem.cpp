/*
 * Converts between ecosystem lists and capability sets, both ways through capabilityBit, so a
 * round trip drops repeats.
 */
#include "connector/model/ecosystem.h"

namespace varn::connector {

pairing::Capabilities capabilities(const std::vector<Ecosystem>& ecosystems) {
  pairing::Capabilities set;
  for (const Ecosystem eco : ecosystems) set.insert(capabilityBit(eco));
  return set;
}

std::vector<Ecosystem> ecosystems(pairing::Capabilities capabilities) {
  std::vector<Ecosystem> found;
  // The fixed table sets the order: {opencode, happy} comes back as happy, opencode.
  for (const Ecosystem eco : allEcosystems) {
    if (capabilities.contains(capabilityBit(eco))) found.push_back(eco);
  }
  return found;
}

}  // namespace varn::connector
