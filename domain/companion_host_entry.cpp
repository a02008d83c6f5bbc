#include "domain/companion_host_entry.h"

#include "support/json_codec.h"

namespace varn::domain {

support::Json varnToJson(const CompanionHostEntry& value, const support::JsonOptions& options) {
  support::Json out = support::encodeFields(value, options);
  if (value.bridging == EntryBridging::on) out.erase("bridging");
  return out;
}

void varnFromJson(const support::Json& json, CompanionHostEntry& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(CompanionHostEntry)

}  // namespace varn::domain
