/*
 * Implements the capability set's mutating operations and the JSON forms of capabilities and
 * pairing payloads. Each mutator works on whole bit masks, so one argument may carry several
 * features, and its answer describes the set as it was before the change.
 */
#include "domain/host_descriptor.h"

#include "support/json_codec.h"

namespace varn::domain {

bool HostCapabilities::insert(HostCapabilities member) {
  // Must be read before the union, after which every bit would be present. Inserting binary 011
  // into 001 answers true; an empty member answers false.
  const bool isNew = !contains(member);
  rawValue |= member.rawValue;
  return isNew;
}

std::optional<HostCapabilities> HostCapabilities::remove(HostCapabilities member) {
  // Taken before the bits are cleared: removing binary 110 from 011 leaves 001 and answers 010.
  const HostCapabilities present = intersection(member);
  rawValue &= ~member.rawValue;
  if (present.isEmpty()) return std::nullopt;
  return present;
}

std::optional<HostCapabilities> HostCapabilities::update(HostCapabilities member) {
  const HostCapabilities present = intersection(member);
  rawValue |= member.rawValue;
  if (present.isEmpty()) return std::nullopt;
  return present;
}

support::Json varnToJson(const HostCapabilities& value, const support::JsonOptions&) {
  return support::Json(value.rawValue);
}

void varnFromJson(const support::Json& json, HostCapabilities& value, const support::JsonOptions&) {
  value.rawValue = support::json::expectUInt64(json);
}

support::Json varnToJson(const PairingPayload& value, const support::JsonOptions& options) {
  // The variant is encoded directly, so the payload adds no JSON level of its own.
  return support::encodeJson(value.value, options);
}

void varnFromJson(const support::Json& json, PairingPayload& value, const support::JsonOptions& options) {
  support::decodeJsonInto(json, value.value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_RECORD(PairingPayload)
VARN_DOMAIN_DEFINE_VALUE_EQUALS(PairingPayload)
VARN_DOMAIN_DEFINE_EQUALS(HostDescriptor)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::HostDescriptor)
VARN_DOMAIN_DEFINE_VALUE_HASH(varn::domain::PairingPayload)
