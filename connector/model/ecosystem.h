#pragma once
// The four agent-tool ecosystems the connector bridges. The raw value is the
// wire form everywhere ("eco" in data-plane messages) and is read back by
// exact, case-sensitive match. Distinct from the domain's six host kinds
// (domain/host_ecosystem.h), which add terminal-only hosts and companions.
//
// Each ecosystem is one bit of the pairing capability set: happy 1, paseo 2,
// herdr 4, opencode 8. Pure functions; thread-safe.

#include <optional>
#include <string_view>
#include <vector>

#include "pairing/pairing_code.h"
#include "support/enum_names.h"

namespace varn::connector {

// Declaration order is the order of `allEcosystems`.
VARN_ENUM(Ecosystem, happy, paseo, herdr, opencode)

inline constexpr Ecosystem allEcosystems[] = {Ecosystem::happy, Ecosystem::paseo, Ecosystem::herdr,
                                              Ecosystem::opencode};

// The ecosystem whose raw value is exactly `raw`; no value for anything else
// ("Happy", " happy", "companion").
constexpr std::optional<Ecosystem> ecosystemFromRaw(std::string_view raw) {
  return support::enumFromRaw<Ecosystem>(raw);
}

// The pairing capability bit of one ecosystem.
constexpr pairing::Capabilities capabilityBit(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::happy: return pairing::Capabilities::happy;
    case Ecosystem::paseo: return pairing::Capabilities::paseo;
    case Ecosystem::herdr: return pairing::Capabilities::herdr;
    case Ecosystem::opencode: return pairing::Capabilities::opencode;
  }
  return pairing::Capabilities{};
}

// The capability set of some ecosystems (repeats count once).
pairing::Capabilities capabilities(const std::vector<Ecosystem>& ecosystems);

// The ecosystems whose bits a capability set holds, in declaration order;
// bits that name no ecosystem are ignored.
std::vector<Ecosystem> ecosystems(pairing::Capabilities capabilities);

}  // namespace varn::connector
