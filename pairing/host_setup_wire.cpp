/*
 * Decides which invalidations make sense and supplies the JSON hooks of the host setup records.
 * The hooks hand each record to the shared field codec and never call `isValid`, so decoding a
 * notice does not show that its combination of fields is allowed.
 */
#include "pairing/host_setup_wire.h"

#include "support/json_codec.h"

namespace varn::pairing::HostSetupWire {

bool Invalidation::isValid() const {
  if (revision == 0) return false;
  switch (kind) {
    case Kind::projects:
      // Presence is what counts: an `online` holding false passes too.
      return (ecosystem == "happy" || ecosystem == "paseo" || ecosystem == "opencode") && online.has_value();
    case Kind::providers:
      // Tests for absence, so an `online` holding false is refused.
      return ecosystem == "paseo" && !online;
    case Kind::git:
      return (ecosystem == "happy" || ecosystem == "paseo") && !online;
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return false;
}

std::string Invalidation::key() const { return std::string(support::rawValue(kind)) + ":" + ecosystem; }

#define VARN_HOST_SETUP_JSON(Type)                                                          \
  support::Json varnToJson(const Type& value, const support::JsonOptions& options) {        \
    return support::encodeFields(value, options);                                           \
  }                                                                                         \
  void varnFromJson(const support::Json& json, Type& value, const support::JsonOptions& options) { \
    support::decodeFields(json, value, options);                                            \
  }

VARN_HOST_SETUP_JSON(Watch)
VARN_HOST_SETUP_JSON(Mutation)
VARN_HOST_SETUP_JSON(Receipt)
VARN_HOST_SETUP_JSON(Invalidation)
VARN_HOST_SETUP_JSON(Snapshot)

#undef VARN_HOST_SETUP_JSON

}  // namespace varn::pairing::HostSetupWire
