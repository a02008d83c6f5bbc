#pragma once
// One row of the host directory the Mac companion publishes: one host (in
// practice one ecosystem on this Mac) with its state, its current failure,
// its features and whether the user lets the companion bridge it.
//
// JSON is a wire format read by devices: "bridging" is written only when it
// is "off" and reads as `on` when absent.

#include <optional>
#include <string>
#include <tuple>

#include "domain/connection_state.h"
#include "domain/host_descriptor.h"
#include "domain/host_ecosystem.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

enum class EntryBridging { on, off };
VARN_ENUM_NAMES(EntryBridging, on, off)

struct CompanionHostEntry {
  std::string hostID;
  HostEcosystem ecosystem = HostEcosystem::paseo;
  std::string displayName;
  ConnectionState state = ConnectionState::idle;
  std::optional<TypedHostError> typedError;
  HostCapabilities capabilities;
  EntryBridging bridging = EntryBridging::on;

  const std::string& id() const { return hostID; }

  friend bool operator==(const CompanionHostEntry& a, const CompanionHostEntry& b);
  template <class S = CompanionHostEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("hostID", &S::hostID),
                               support::field("ecosystem", &S::ecosystem),
                               support::field("displayName", &S::displayName),
                               support::field("state", &S::state),
                               support::field("typedError", &S::typedError),
                               support::field("capabilities", &S::capabilities),
                               support::defaulted("bridging", &S::bridging, EntryBridging::on)};
  }
};

support::Json varnToJson(const CompanionHostEntry& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, CompanionHostEntry& value, const support::JsonOptions& options);

}  // namespace varn::domain
