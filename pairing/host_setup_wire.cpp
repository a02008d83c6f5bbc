#include "pairing/host_setup_wire.h"

#include "support/json_codec.h"
#include "support/json_hooks_impl.h"

namespace varn::pairing::HostSetupWire {

bool Invalidation::isValid() const {
  if (revision == 0) return false;
  switch (kind) {
    case Kind::projects:
      return (ecosystem == "happy" || ecosystem == "paseo" || ecosystem == "opencode") && online.has_value();
    case Kind::providers:
      return ecosystem == "paseo" && !online;
    case Kind::git:
      return (ecosystem == "happy" || ecosystem == "paseo") && !online;
  }
  return false;
}

std::string Invalidation::key() const { return std::string(support::rawValue(kind)) + ":" + ecosystem; }

VARN_DEFINE_FIELDS_JSON(Watch)
VARN_DEFINE_FIELDS_JSON(Mutation)
VARN_DEFINE_FIELDS_JSON(Receipt)
VARN_DEFINE_FIELDS_JSON(Invalidation)
VARN_DEFINE_FIELDS_JSON(Snapshot)

}  // namespace varn::pairing::HostSetupWire
