/*
 * Maps a pairing payload to its kind of host by visiting the variant, without reading the fields
 * of the case.
 */
#include "domain/host_ecosystem.h"

namespace varn::domain {

HostEcosystem inferHostEcosystem(const PairingPayload& payload) {
  // There is one overload per case and no catch-all, so a case added to the variant fails to
  // compile until it is mapped here.
  struct Visitor {
    HostEcosystem operator()(const pairing::PaseoOffer&) const { return HostEcosystem::paseo; }
    // Shares its result with the offer case, so the ecosystem alone does not tell which payload
    // was used.
    HostEcosystem operator()(const pairing::DirectWebSocket&) const { return HostEcosystem::paseo; }
    HostEcosystem operator()(const pairing::HappySecret&) const { return HostEcosystem::happy; }
    HostEcosystem operator()(const pairing::HerdrSocket&) const { return HostEcosystem::herdr; }
    HostEcosystem operator()(const pairing::HerdrSSHTunnel&) const { return HostEcosystem::herdr; }
    HostEcosystem operator()(const pairing::Opencode&) const { return HostEcosystem::opencode; }
    HostEcosystem operator()(const pairing::TerminalOnly&) const { return HostEcosystem::terminalOnly; }
    HostEcosystem operator()(const pairing::Connector&) const { return HostEcosystem::companion; }
  };
  return std::visit(Visitor{}, payload.value);
}

}  // namespace varn::domain
