/*
 * Decides whether a pairing payload belongs to a host already on record, and builds the records
 * that are searched. existingID puts each record's payload to sameIdentity in list order and stops
 * at the first match. The macros turn the header's field tables into JSON code and supply equality
 * and hashing.
 */
#include "domain/host_record.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

// Members initialise in declaration order, descriptor before ecosystem, so the inference reads the
// filled member through this->; the bare name would mean the parameter, already moved from.
HostRecord::HostRecord(HostDescriptor descriptor, std::vector<TransportKind> transportPreference, bool autoConnect,
                       support::Date pairedAt, std::optional<support::Date> lastConnectedAt,
                       std::optional<SyncCursor> lastCursor, bool isArchived, HostHealth health,
                       std::optional<SshRoute> sshRoute, std::optional<std::string> machineID,
                       std::optional<std::string> materialGeneration)
    : descriptor(std::move(descriptor)),
      ecosystem(inferHostEcosystem(this->descriptor.payload)),
      transportPreference(std::move(transportPreference)),
      autoConnect(autoConnect),
      pairedAt(pairedAt),
      lastConnectedAt(lastConnectedAt),
      lastCursor(std::move(lastCursor)),
      isArchived(isArchived),
      health(std::move(health)),
      sshRoute(std::move(sshRoute)),
      machineID(std::move(machineID)),
      materialGeneration(std::move(materialGeneration)) {}

VARN_DEFINE_FIELDS_JSON(SshRoute)
VARN_DEFINE_FIELDS_JSON(MoshRoute)
VARN_DEFINE_FIELDS_JSON(HostRecord)

namespace HostRegistrationIdentity {

bool sameIdentity(const PairingPayload& a, const PairingPayload& b) {
  if (const auto* left = a.as<pairing::PaseoOffer>()) {
    const auto* right = b.as<pairing::PaseoOffer>();
    // A payload of another kind leaves right null, so mixed kinds never match.
    return right && textEquals(left->serverId, right->serverId);
  }
  if (const auto* left = a.as<pairing::DirectWebSocket>()) {
    const auto* right = b.as<pairing::DirectWebSocket>();
    return right && textEquals(left->url, right->url);
  }
  if (const auto* left = a.as<pairing::Connector>()) {
    const auto* right = b.as<pairing::Connector>();
    // One match is enough, so a connector with a changed key but the same device id is still
    // recognised.
    return right && (left->connectorPublicKey == right->connectorPublicKey || textEquals(left->deviceID, right->deviceID));
  }
  return false;
}

std::optional<std::string> existingID(const PairingPayload& payload, const std::vector<HostRecord>& records) {
  for (const auto& record : records) {
    // Order can matter for connectors: with records (K1, D1) and (K2, D2), a payload (K2, D1)
    // matches both and gets the first one's id.
    if (sameIdentity(record.descriptor.payload, payload)) return record.id();
  }
  return std::nullopt;
}

}  // namespace HostRegistrationIdentity

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(SshRoute)
VARN_DOMAIN_DEFINE_EQUALS(MoshRoute)
VARN_DOMAIN_DEFINE_EQUALS(HostRecord)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::SshRoute)
VARN_DOMAIN_DEFINE_HASH(varn::domain::HostRecord)
