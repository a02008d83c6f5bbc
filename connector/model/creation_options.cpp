#include "connector/model/creation_options.h"

namespace varn::connector {

bool operator==(const CreationOption& a, const CreationOption& b) {
  return a.id == b.id && a.title == b.title && a.detail == b.detail && a.isDefault == b.isDefault &&
         a.thinkingOptions == b.thinkingOptions;
}

namespace creation_options_payload {
bool operator==(const Options& a, const Options& b) { return a.options == b.options; }
bool operator==(const Unavailable& a, const Unavailable& b) { return a.reason == b.reason; }
}  // namespace creation_options_payload

bool operator==(const CreationOptionsAuthoritySnapshot& a, const CreationOptionsAuthoritySnapshot& b) {
  return a.rows == b.rows && a.authority == b.authority;
}

bool operator==(const ProviderStatusEntry& a, const ProviderStatusEntry& b) {
  return a.id == b.id && a.label == b.label && a.enabled == b.enabled && a.status == b.status &&
         a.failure == b.failure;
}

bool operator==(const ProviderStatusSource& a, const ProviderStatusSource& b) {
  return a.entries == b.entries && a.refreshAcknowledged == b.refreshAcknowledged &&
         a.refreshReadStartedAt == b.refreshReadStartedAt;
}

bool operator==(const CreationOptionsProbeDomain& a, const CreationOptionsProbeDomain& b) {
  return a.processInstance == b.processInstance && a.sourceID == b.sourceID && a.resolverEpoch == b.resolverEpoch;
}

bool operator==(const CreationOptionsProbe& a, const CreationOptionsProbe& b) {
  return a.payload == b.payload && a.authority == b.authority && a.domain == b.domain;
}

bool operator==(const ProviderStatusProbe& a, const ProviderStatusProbe& b) {
  return a.entries == b.entries && a.refreshAcknowledged == b.refreshAcknowledged && a.domain == b.domain &&
         a.refreshReadStartedAt == b.refreshReadStartedAt;
}

}  // namespace varn::connector
